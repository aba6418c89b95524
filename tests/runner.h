// Runs the built segraker binary in a fresh temporary folder and captures
// what it leaves behind, for tests that compare exact bytes.
#pragma once

#ifndef _WIN32
#include <spawn.h>
#include <sys/types.h>
#endif

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "criteria.h"
#include "read/reader.h"
#include "write/sink.h"

struct RunResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  int signal = 0;   // the signal that ended the program, 0 when it exited
  std::string out;  // standard output
  std::string err;  // standard error
};

// A temporary folder, removed with everything in it unless the test failed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A UTF-8 path as the file system library takes it.
std::filesystem::path fspath(const std::string& path);

std::string readfile(const std::string& path);
void writefile(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);

// Whether the shell finds the program tool (never on Windows, whose
// shell has no such question).
bool have(const std::string& tool);

// The names in the folder dir, sorted.
std::vector<std::string> listing(const std::string& dir);

// Copies the file at from to to, with its mode bits.
void copyfile(const std::string& from, const std::string& to);

// Sets the modification time of path to sec.nsec (to 100 ns on Windows).
void setmodified(const std::string& path, long long sec, long nsec);

// A new temporary file open for reading and writing in binary mode, gone
// once closed (where std::tmpfile would do, but Windows makes its files in
// the root of the drive, under names that processes running side by side
// share).
std::FILE* tempstream();

// A pipe, both ends in binary mode.
int makepipe(int fds[2]);

// The program's screen text as a POSIX system shows it: on Windows, where
// standard output ends its lines as a console expects, each CR LF that
// text mode made of a line end becomes that LF again, and a line end
// without its CR fails the test.
std::string screentext(const std::string& written);

// Sets the environment variable name to value in this process.
void setenvironment(const std::string& name, const std::string& value);

// The system the program's banner names, written out here to check it.
extern const char* const bannersystem;

// The null device, as a path a program may open.
extern const char* const nulldevice;

// Runs the program with args in dir (as its working directory), standard
// input from the null device, standard output and error captured; env holds
// NAME=VALUE settings added to the environment; binary is the build of the
// program to run.
RunResult runsegraker(const std::string& dir, const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {}, const std::string& binary = SEGRAKER_BIN);

#ifndef _WIN32
// Like runsegraker, but setup runs in the child just before the program
// starts, to lower a limit or drop privileges; it may use only
// async-signal-safe calls.
RunResult runsegrakerwith(const std::string& dir, const std::vector<std::string>& args, void (*setup)(),
                          const std::string& binary = SEGRAKER_BIN);

// Writes at path a list whose first line is ";A ", 64 KiB of text, a hole
// of hole bytes (read as NUL bytes, taking no room on the disk) and
// " : 12345", then zone 5 with nets 501 (one node) and 502, and 0x1A.
// Returns the length of what the first line holds before the hole.
std::size_t writeholeylist(const std::string& path, unsigned long long hole);

// For runsegrakerwith: drops root's privileges, which would let the
// program make files in any folder, to those of nobody (65534).
void becomenobody();

// The setting that preloads the library at path into the program:
// LD_PRELOAD splits its list at spaces and colons, so a library in a
// folder whose path has one is copied to one that has none first.
std::string preload(const std::string& path);

// Starts the program in dir with standard error into dir/.stderr (unless
// stdio puts something else there) and its standard input and output as
// stdio sets them up. In a cross build the
// program runs under the emulator, which then passes env on to it.
pid_t startsegraker(const std::string& dir, const std::vector<std::string>& args,
                    const std::function<void(posix_spawn_file_actions_t&)>& stdio,
                    const std::vector<std::string>& env = {}, const std::string& binary = SEGRAKER_BIN);

// Waits for a program that startsegraker started; fills in status and err.
void finishsegraker(pid_t pid, const std::string& dir, RunResult& r);

// Runs the program with standard output a pipe, and standard input a pipe
// that carries `input` when one is given (else /dev/null).
RunResult runpiped(const std::string& dir, const std::vector<std::string>& args,
                   const std::string* input = nullptr);
#endif

// The criteria of a command line made of args (without the program's
// name), read as the program reads them; a refused line fails the test.
Criteria criteria(std::vector<std::string> args);

// A descriptor on a new temporary file holding bytes, rewound; closed by
// the caller.
int tempfd(const std::string& bytes);

// The shape of every good extract: each line ends in CR LF, and the five
// characters before line 1's CR LF are the CRC-16 of all that follows it.
::testing::AssertionResult wellformed(const std::string& x);

// Everything in reads from where it stands, with "(error)" after it when a
// read fails.
std::string readall(Reader& in);

// What fn writes into a Sink over a temporary file, read back once the
// sink is closed; with crc, also the sink's CRC at the end.
std::string sunk(const std::function<void(Sink&)>& fn, std::uint16_t* crc = nullptr);

// CRC-16/XMODEM computed bit by bit, independent of the program's tables.
unsigned bitcrc(const std::string& bytes);

// Splits bytes into lines, each with its line end.
std::vector<std::string> splitlines(const std::string& bytes);
