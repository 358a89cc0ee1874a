// pelk.exe started by a Windows program with a command line that is not
// valid UTF-16 (a lone surrogate): only CreateProcessW can hand one over,
// since a POSIX shell and Wine's own start-up convert what they pass. The
// program to start is the first argument of this test.
#include <windows.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

std::wstring g_pelk;

struct Outcome {
  DWORD status = 0;
  std::string out;
  std::string err;
};

std::string drain(HANDLE pipe) {
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
    text.append(buffer, got);
  return text;
}

// Starts the program with `command_line` (whose first word is the name it
// is started under) and waits for it.
Outcome run(std::wstring command_line) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out_read, out_write, err_read, err_write;
  EXPECT_TRUE(::CreatePipe(&out_read, &out_write, &inherit, 1 << 16));
  EXPECT_TRUE(::CreatePipe(&err_read, &err_write, &inherit, 1 << 16));
  ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process{};
  Outcome outcome;
  const bool started = ::CreateProcessW(g_pelk.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                        0, nullptr, nullptr, &startup, &process);
  ::CloseHandle(out_write);
  ::CloseHandle(err_write);
  EXPECT_TRUE(started) << "CreateProcessW failed: " << ::GetLastError();
  if (started) {
    // The outputs are small: they fit the pipes until the program ends.
    ::WaitForSingleObject(process.hProcess, INFINITE);
    ::GetExitCodeProcess(process.hProcess, &outcome.status);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    outcome.out = drain(out_read);
    outcome.err = drain(err_read);
  }
  ::CloseHandle(out_read);
  ::CloseHandle(err_read);
  return outcome;
}

TEST(WideCommandLine, ALoneSurrogateIsACommandLineErrorUnderTheProgramsName) {
  for (const wchar_t* surrogate : {L"\xD800", L"x\xDFFFy"}) {
    SCOPED_TRACE(static_cast<int>(surrogate[0]));
    const Outcome outcome = run(std::wstring(L"C:\\tools\\pelk-dev.exe search ") + surrogate);
    EXPECT_EQ(outcome.status, 2u);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err,
              "error: invalid UTF-8 was detected in one or more arguments\n\n"
              "Usage: pelk-dev.exe [OPTIONS] SUBCOMMAND\n\n"
              "For more information, try '--help'.\n");
  }
}

TEST(WideCommandLine, ALoneSurrogateInTheProgramsNameIsShownLossily) {
  const Outcome outcome = run(L"C:\\tools\\pe\xDC00lk.exe search");
  EXPECT_EQ(outcome.status, 2u);
  EXPECT_NE(outcome.err.find("Usage: pe\xEF\xBF\xBDlk.exe search"), std::string::npos)
      << outcome.err;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PELK_EXE\n", argv[0]);
    return 2;
  }
  const std::string pelk = argv[1];
  g_pelk.assign(pelk.begin(), pelk.end());
  return RUN_ALL_TESTS();
}
