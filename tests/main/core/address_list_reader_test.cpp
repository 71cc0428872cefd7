#include "main/core/address_list_reader.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tests/support/wait_for.h"

namespace velmara {
namespace {

using Addresses = std::vector<std::string>;

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Utf16(const std::string& ascii, bool bigEndian) {
  std::string out = bigEndian ? std::string("\xFE\xFF") : std::string("\xFF\xFE");
  for (const char c : ascii) {
    if (bigEndian) out += '\0';
    out += c;
    if (!bigEndian) out += '\0';
  }
  return out;
}

// The texts of the addresses read, in order.
Addresses Texts(const AddressListReading& reading) {
  Addresses texts;
  for (const ListAddress& address : reading.addresses) texts.push_back(address.text);
  return texts;
}

AddressListReading Read(const std::vector<ListSource>& sources, std::size_t limit = 100) {
  std::atomic<bool> stop{false};
  return ReadAddressList(sources, stop, {}, limit);
}

// Files as people have them, one after another: what each holds is found in order, each address
// once across all of them, and a file that gives nothing says why while the rest goes on.
TEST(ReadAddressList, FilesInOrderRepeatsDroppedProblemsNamedRestGoesOn) {
  test::TempFolder folder;
  Write(folder / "access.log",
        "81.2.69.142 - - [10/Oct/2025] \"GET /\" 200\n216.160.83.56 - - \"GET /\"\n"
        "81.2.69.142 - - \"GET /x\" 404\n");
  Write(folder / "binary.bin", std::string("\x7F"
                                           "ELF\x02\x01\x01\0\0\0 1.1.1.1",
                                           18));
  Write(folder / "windows.txt", Utf16("SRC=1.2.3.4\r\nSRC=81.2.69.142\r\n", false));
  Write(folder / "big-endian.txt", Utf16("5.6.7.8", true));
  Write(folder / "empty.txt", "");
  // A zero byte after the first 8 KiB does not make a log binary.
  Write(folder / "late-zero.log", std::string(9000, 'x') + '\0' + " 9.9.9.9\n");

  const AddressListReading reading = Read({
      ListSource::File(folder / "access.log"),
      ListSource::File(folder / "missing.log"),
      ListSource::File(folder / "binary.bin"),
      ListSource::Text("10.1.1.1", "10.1.1.1"),
      ListSource::File(folder.path()),  // a folder
      ListSource::File(folder / "windows.txt"),
      ListSource::File(folder / "big-endian.txt"),
      ListSource::File(folder / "empty.txt"),
      ListSource::File(folder / "late-zero.log"),
  });
  EXPECT_EQ(Texts(reading), (Addresses{"81.2.69.142", "216.160.83.56", "10.1.1.1", "1.2.3.4",
                                       "5.6.7.8", "9.9.9.9"}));
  // How often each came, across all the files.
  EXPECT_EQ(reading.addresses[0].hits, 3u);
  EXPECT_EQ(reading.addresses[1].hits, 1u);
  EXPECT_EQ(reading.problems,
            (std::vector<SourceProblem>{
                {folder / "missing.log",
                 "Cannot open file \"" + folder / "missing.log" + "\". No such file or directory."},
                {folder / "binary.bin", "\"" + folder / "binary.bin" +
                                            "\" is not a text file; no addresses were taken "
                                            "from it."},
                {folder.path(), "Cannot read file \"" + folder.path() + "\". Is a directory."},
            }));
  EXPECT_FALSE(reading.full);
  EXPECT_FALSE(reading.stopped);
}

// At the limit the list is full: what follows is not read, not even opened.
TEST(ReadAddressList, StopsReadingWhenTheListIsFull) {
  test::TempFolder folder;
  Write(folder / "a.log", "1.1.1.1 2.2.2.2 1.1.1.1 3.3.3.3 4.4.4.4");
  const AddressListReading reading =
      Read({ListSource::File(folder / "a.log"), ListSource::File(folder / "missing.log")}, 3);
  EXPECT_EQ(Texts(reading), (Addresses{"1.1.1.1", "2.2.2.2", "3.3.3.3"}));
  EXPECT_TRUE(reading.full);
  EXPECT_TRUE(reading.problems.empty());
}

// Standard input that stays open without a line to give (a terminal, a silent pipe) never holds
// off a stop: what came before is kept, and what follows is not read.
TEST(ReadAddressList, AStopEndsTheWaitOnAnIdlePipe) {
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  const int savedInput = ::dup(STDIN_FILENO);
  ASSERT_GE(::dup2(pipeEnds[0], STDIN_FILENO), 0);
  ASSERT_EQ(::write(pipeEnds[1], "8.8.8.8\n", 8), 8);

  std::atomic<bool> stop{false};
  AddressListReading reading;
  std::thread reader([&] {
    reading =
        ReadAddressList({ListSource::StandardInput(), ListSource::Text("x", "7.7.7.7")}, stop);
  });
  // Once the pipe is empty the reader has taken the line and waits for more, which never comes.
  EXPECT_TRUE(test::WaitUntil([&] {
    int waiting = 0;
    return ::ioctl(pipeEnds[0], FIONREAD, &waiting) != 0 || waiting == 0;
  }));
  stop = true;
  reader.join();
  ::dup2(savedInput, STDIN_FILENO);
  ::close(savedInput);
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);

  EXPECT_TRUE(reading.stopped);
  EXPECT_EQ(Texts(reading), (Addresses{"8.8.8.8"}));
}

std::size_t PeakResidentBytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

// A file that is one line of 64 MB is read in pieces: memory does not grow with it.
TEST(ReadAddressList, OneHugeLineIsReadInBoundedMemory) {
  test::TempFolder folder;
  {
    std::ofstream file(folder / "huge.log", std::ios::binary);
    const std::string piece = std::string(1 << 20, 'a') + " ";
    file << "1.2.3.4 ";
    for (int i = 0; i < 64; ++i) file << piece;
    file << "5.6.7.8";
  }
  const std::size_t before = PeakResidentBytes();
  const AddressListReading reading = Read({ListSource::File(folder / "huge.log")});
  EXPECT_EQ(Texts(reading), (Addresses{"1.2.3.4", "5.6.7.8"}));
  EXPECT_LT(PeakResidentBytes() - before, std::size_t{16} << 20);
}

}  // namespace
}  // namespace velmara
