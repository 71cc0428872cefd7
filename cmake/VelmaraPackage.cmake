# The Debian package, made by `cpack -G DEB` (scripts/package): everything the install rules
# install, under /usr, with its dependencies computed by dpkg-shlibdeps from the programs.
set(VELMARA_MAINTAINER "Velmara developers <maintainers@velmara.org>" CACHE STRING
    "Maintainer of the Debian package (name <address>)")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmara)
set(CPACK_PACKAGE_VENDOR "The Velmara developers")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${VELMARA_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/package")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "IPv4 address locator with a map and a whois view")
# CPack puts the summary above this as the synopsis.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Velmara looks an IPv4 address up in a local city database, shows the place
on a map, resolves the host name and keeps every address looked up in a list;
a second view shows the address's whois record. The map, the geocoder and
the city data run on this computer.

This package holds the window program orvane with its menu entry, the
database downloader tolvek, the city database made from DB-IP City Lite and
the network data (AS numbers and organisations, from DB-IP ASN Lite, Route
Views and the NRO), both ready at the first start, and the tools
velmara-update (brings DB-IP's monthly releases; a systemd user timer, off
until enabled), velmara-lookup (lookups, lists and their summary for
scripts), velmara-mkdb (makes the city database from an MMDB file) and
velmara-mapd (the map service on its own).")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)  # xz takes minutes over the city data for 1/3 off
if(VELMARA_HOMEPAGE MATCHES "^https?://")
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VELMARA_HOMEPAGE}")
endif()

include(CPack)
