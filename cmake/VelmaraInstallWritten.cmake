# Runs when installing (from the build's install_written_files.cmake): writes the files that name
# installed paths, for the prefix being installed to, and installs them. DESTDIR is honoured by
# file(INSTALL) as by every other install rule.
set(prefix "${CMAKE_INSTALL_PREFIX}")
set(VELMARA_PREFIX "${prefix}")
set(VELMARA_LAUNCHER "${prefix}/${VELMARA_LIBEXEC_DIR}/orvane-launcher")
set(VELMARA_DATA_DIR "${prefix}/${VELMARA_SHARE_DIR}")
# One folder per destination: two installs may run at once (the tests install while CPack does).
string(MD5 destination "$ENV{DESTDIR}|${prefix}")
set(written "${VELMARA_DATA_BUILD}/written-${destination}")
file(REMOVE_RECURSE "${written}")
file(MAKE_DIRECTORY "${written}/man")

list(FIND VELMARA_PROGRAMS orvane orvane_index)  # install scripts run with the old policies
if(orvane_index GREATER -1)
  configure_file("${VELMARA_DATA_SOURCE}/${VELMARA_APP_ID}.desktop.in"
                 "${written}/${VELMARA_APP_ID}.desktop" @ONLY)
  file(INSTALL "${written}/${VELMARA_APP_ID}.desktop"
       DESTINATION "${prefix}/${VELMARA_DATAROOTDIR}/applications")
endif()

list(FIND VELMARA_PROGRAMS velmara-update update_index)
if(update_index GREATER -1)
  set(VELMARA_BINDIR_FULL "${prefix}/${VELMARA_BINDIR}")
  configure_file("${VELMARA_DATA_SOURCE}/systemd/velmara-update.service.in"
                 "${written}/velmara-update.service" @ONLY)
  file(INSTALL "${written}/velmara-update.service"
       DESTINATION "${prefix}/${VELMARA_SYSTEMD_USER_DIR}")
endif()

# Manual pages are installed compressed, without name or time in the gzip header, as Debian wants.
set(pages "")
foreach(program IN LISTS VELMARA_PROGRAMS)
  configure_file("${VELMARA_DATA_SOURCE}/man/${program}.1.in" "${written}/man/${program}.1" @ONLY)
  execute_process(COMMAND gzip -9nf "${written}/man/${program}.1" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${written}/man/${program}.1")
  endif()
  list(APPEND pages "${written}/man/${program}.1.gz")
endforeach()
file(INSTALL ${pages} DESTINATION "${prefix}/${VELMARA_MANDIR}/man1")
