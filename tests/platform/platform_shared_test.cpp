// The platform layer's behaviour that every backend shares: day numbers,
// profile-file reading, the file layer and the whole-file operations, the
// text of a Windows process start and the line breaks of shown texts. The
// same cases run against the POSIX and the Win32 backends.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/diagnostic_log.h"
#include "platform/exception.h"
#include "platform/file.h"
#include "platform/http.h"
#include "platform/product.h"
#include "platform/profile.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "tests/support/files.h"

namespace lumivora::platform {
namespace {

using lumivora::testing::ReadFile;
using lumivora::testing::TempDir;
using lumivora::testing::WriteFile;

TEST(DayNumber, CountsFromThe30thOfDecember1899) {
  struct Row {
    int year, month, day, number;
  };
  const Row rows[] = {
      {1899, 12, 30, 0},   {1899, 12, 31, 1},    {1900, 1, 1, 2},      {1900, 3, 1, 61},
      {1970, 1, 1, 25569}, {2000, 2, 29, 36585}, {2026, 12, 8, 46364}, {1899, 12, 29, -1},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(DayNumber(row.year, row.month, row.day), row.number)
        << row.year << "-" << row.month << "-" << row.day;
  }
}

TEST(ProfileFile, ReadRules) {
  struct Row {
    const char* content;
    const char* section;
    const char* key;
    const char* expected;  // default is "DEF"
  };
  const Row rows[] = {
      {"[Setup]\nVersion=1.2\n", "Setup", "Version", "1.2"},
      {"[SETUP]\nVERSION=1.2\n", "setup", "version", "1.2"},
      {"[Setup]\n  Version  =  1.2  \n", "Setup", "Version", "1.2"},
      {"[Setup]\nVersion=\"1.2 \"\n", "Setup", "Version", "1.2 "},
      {"[Setup]\nVersion=\n", "Setup", "Version", ""},
      {"[Setup]\nOther=1\n", "Setup", "Version", "DEF"},
      {"[Other]\nVersion=1\n", "Setup", "Version", "DEF"},
      {"[Setup]\nVersion=1\nVersion=2\n", "Setup", "Version", "1"},
      {"[Setup]\r\nVersion=1.2\r\n", "Setup", "Version", "1.2"},
      {"[Setup]\n;Version=3\nVersion=4\n", "Setup", "Version", "4"},
      {"Version=0\n[Setup]\nVersion=a=b\n", "Setup", "Version", "a=b"},
      {"[Setup]\n[Next]\nVersion=9\n", "Setup", "Version", "DEF"},
  };
  for (const Row& row : rows) {
    const TempDir dir;
    WriteFile(dir / "a.ini", row.content);
    EXPECT_EQ(ReadProfileString(row.section, row.key, "DEF", dir / "a.ini"), row.expected)
        << row.content;
  }
  EXPECT_EQ(ReadProfileString("Setup", "Version", "DEF", "/nonexistent/a.ini"), "DEF");
}

TEST(File, OpenErrorsCarryTheFileLayerMessages) {
  const TempDir dir;
  try {
    File::Open(dir / "missing/out", File::Mode::kCreate);
    FAIL();
  } catch (const EFCreateError& error) {
    EXPECT_EQ(error.Message(), "Cannot create file " + (dir / "missing/out"));
  }
  try {
    File::Open(dir / "none", File::Mode::kRead);
    FAIL();
  } catch (const EFOpenError& error) {
    EXPECT_EQ(error.Message(), "Cannot open file " + (dir / "none"));
  }
}

TEST(File, ReadWriteSeekAndDosTime) {
  const TempDir dir;
  const std::string path = dir / "f";
  {
    File file = File::Open(path, File::Mode::kCreate);
    file.Write("hello world", 11);
    EXPECT_EQ(file.Size(), 11);
    // 2024-02-29 13:37:58
    const uint32_t dos =
        ((2024U - 1980U) << 25U) | (2U << 21U) | (29U << 16U) | (13U << 11U) | (37U << 5U) | 29U;
    EXPECT_TRUE(file.SetDosDateTime(dos));
    file.Close();
    EXPECT_EQ(FileAgeDos(path), dos);
  }
  File file = File::Open(path, File::Mode::kRead);
  file.Seek(6);
  std::array<char, 16> buffer{};
  EXPECT_EQ(file.Read(buffer.data(), buffer.size()), 5U);
  EXPECT_EQ(std::string(buffer.data(), 5), "world");
  EXPECT_EQ(file.Read(buffer.data(), buffer.size()), 0U);
}

TEST(FileOperations, CopyMoveReplaceDeleteAttributes) {
  const TempDir dir;
  WriteFile(dir / "a", "A");
  WriteFile(dir / "b", "B");
  EXPECT_FALSE(CopyFile(dir / "a", dir / "b", true));
  EXPECT_TRUE(CopyFile(dir / "a", dir / "b", false));
  EXPECT_EQ(ReadFile(dir / "b"), "A");
  EXPECT_FALSE(MoveFile(dir / "a", dir / "b"));  // target exists
  EXPECT_TRUE(MoveFile(dir / "a", dir / "c"));
  EXPECT_FALSE(FileExists(dir / "a"));
  WriteFile(dir / "d", "D");
  EXPECT_TRUE(ReplaceFile(dir / "d", dir / "c"));
  EXPECT_EQ(ReadFile(dir / "c"), "D");
  EXPECT_TRUE(SetFileAttributes(dir / "c", kAttrReadOnly | kAttrArchive));
  EXPECT_EQ(GetFileAttributes(dir / "c").value_or(0) & kAttrReadOnly, kAttrReadOnly);
  EXPECT_TRUE(SetFileAttributes(dir / "c", kAttrArchive));
  EXPECT_EQ(GetFileAttributes(dir / "c").value_or(kAttrReadOnly) & kAttrReadOnly, 0U);
  EXPECT_TRUE(DeleteFile(dir / "c"));
  EXPECT_FALSE(DeleteFile(dir / "c"));
  EXPECT_FALSE(DeleteFile(dir.Path()));
  EXPECT_TRUE(ForceDirectories(dir / "x/y/z"));
  EXPECT_TRUE(DirectoryExists(dir / "x/y/z"));
  // A new file never opens what is already there; unique names differ.
  EXPECT_THROW(File::Open(dir / "b", File::Mode::kCreateNew), EFCreateError);
  EXPECT_EQ(ReadFile(dir / "b"), "A");
  const File first = File::CreateUnique(dir / "b.");
  const File second = File::CreateUnique(dir / "b.");
  EXPECT_NE(first.Path(), second.Path());
  const std::string folder = CreateUniqueFolder(dir / "run-");
  EXPECT_TRUE(DirectoryExists(folder));
  EXPECT_NE(folder, CreateUniqueFolder(dir / "run-"));
  EXPECT_TRUE(RemoveDirectory(folder));
}

TEST(ProcessStartText, QuotesAProgramPathWithBlanks) {
  struct Row {
    const char* program;
    const char* text;
    const char* expected;
  };
  const Row rows[] = {
      {R"(C:\Temp\Lumivoramain.exe)", R"(C:\Temp\Lumivoramain.exe REC arg)",
       R"(C:\Temp\Lumivoramain.exe REC arg)"},
      {R"(C:\Users\Ann Lee\Temp\Lumivoramain.exe)",
       R"(C:\Users\Ann Lee\Temp\Lumivoramain.exe REC )",
       R"("C:\Users\Ann Lee\Temp\Lumivoramain.exe" REC )"},
      {R"(C:\A B\m.exe)", R"(C:\A B\m.exe)", R"("C:\A B\m.exe")"},
      // A text that does not begin with the program itself is passed unchanged.
      {R"(C:\A B\m.exe)", R"("C:\A B\m.exe" x)", R"("C:\A B\m.exe" x)"},
      {R"(C:\A B\m)", R"(C:\A B\m.exe x)", R"(C:\A B\m.exe x)"},
      {"", " REC ", " REC "},
  };
  for (const Row& row : rows) {
    CommandLine commandLine;
    commandLine.program = row.program;
    commandLine.text = row.text;
    EXPECT_EQ(ProcessStartText(commandLine), row.expected) << row.text;
  }
}

// The answer of a box left with Escape, on every backend.
TEST(MessageBox, EscapeAnswersCancelElseNo) {
  const std::pair<MessageButtons, MessageAnswer> rows[] = {
      {MessageButtons::kOk, MessageAnswer::kOk},
      {MessageButtons::kOkCancel, MessageAnswer::kCancel},
      {MessageButtons::kYesNo, MessageAnswer::kNo},
      {MessageButtons::kYesNoCancel, MessageAnswer::kCancel},
  };
  for (const auto& [buttons, answer] : rows) {
    EXPECT_EQ(EscapeAnswer(buttons), answer) << static_cast<int>(buttons);
  }
}

// The program's line breaks as terminals and GTK labels show them: each
// break one LF, however it was written.
TEST(LineBreaks, EachBreakBecomesOneLf) {
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"Problem : \rboom", "Problem : \nboom"},
      {"now.\r\nDo you", "now.\nDo you"},
      {"a\nb", "a\nb"},
      {"a\n\rb", "a\n\nb"},
      {"a\r\r\nb", "a\n\nb"},
      {"end\r", "end\n"},
      {"", ""},
  };
  for (const auto& [text, expected] : rows) {
    EXPECT_EQ(LfLineBreaks(text), expected) << text;
  }
}

TEST(HttpAddress, HostAndPathRules) {
  struct Row {
    std::string_view host;
    bool usable;
  };
  const Row rows[] = {
      {"127.0.0.1", true}, {"update.example.com", true},
      {"", false},         {"a b", false},
      {"x@host", false},   {"host/x", false},
      {"host?x", false},   {"host#x", false},
      {"host\\x", false},  {"host:81", false},
      {"[::1]", false},    {"fe80::1%eth0", false},
      {"h\x7f", false},    {std::string_view("h\0st", 4), false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(UsableHostName(row.host), row.usable) << row.host;
  }
  EXPECT_TRUE(UsablePath("/x.ini?a=1"));
  EXPECT_FALSE(UsablePath("x.ini"));
  EXPECT_FALSE(UsablePath("/a b"));
  EXPECT_FALSE(UsablePath("/a\tb"));
  const std::pair<std::string_view, std::string_view> logged[] = {
      {"http://alice:s3cret@host:81/a@b?c@d", "http://host:81/a@b?c@d"},
      {"https://a:b@c@host/x", "https://host/x"},
      {"http://host/x", "http://host/x"},
      {"alice:pw@proxy:3128", "proxy:3128"},
      {"socks5://u@h", "socks5://h"},
  };
  for (const auto& [url, shown] : logged) {
    EXPECT_EQ(WithoutCredentials(url), shown) << url;
  }
}

// The log over 1,000 starts of 20 steps each: neither file ever passes the
// limit, every line is one time-stamped step, the newest step is there; a
// folder that cannot take the log (missing, a file, a full device) gets
// nothing, and nothing stops.
TEST(DiagnosticLog, StaysWithinItsBoundAndNeverStopsAStart) {
  using std::chrono::system_clock;
  EXPECT_EQ(IsoUtcTime(system_clock::from_time_t(1801396800) + std::chrono::milliseconds(250)),
            "2027-01-31T12:00:00.250Z");
  EXPECT_EQ(IsoUtcTime(system_clock::from_time_t(951868799) + std::chrono::milliseconds(7)),
            "2000-02-29T23:59:59.007Z");
  const TempDir dir;
  const DiagnosticLog log(dir.Path() + "/" + DiagnosticLogName());
  EXPECT_EQ(DiagnosticLogName(), ProductName() + ".log");
  uint64_t largest = 0;
  for (int start = 0; start < 1000; ++start) {
    for (int step = 0; step < 20; ++step) {
      log.Sink()("start " + std::to_string(start) + " step " + std::to_string(step) +
                 "\r\nsecond line " + std::string(static_cast<size_t>(step) * 3, 'x'));
    }
    for (const std::string& file : {log.Path(), log.Path() + ".1"}) {
      largest = std::max(largest, static_cast<uint64_t>(FileSize(file).value_or(0)));
    }
  }
  EXPECT_LE(largest, kDiagnosticLogLimit);
  EXPECT_GT(largest, kDiagnosticLogLimit - 200);
  const std::string text = ReadFile(log.Path());
  EXPECT_NE(text.find(" start 999 step 19  second line " + std::string(57, 'x') + "\n"),
            std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.substr(4, 1) + text.substr(10, 1) + text.substr(23, 2), "-TZ ");
  const std::string parent = dir.Write("a file", "");
  for (const std::string& path : {dir.Path() + "/missing/x.log", parent + "/x.log"}) {
    DiagnosticLog(path).Write("step");
    EXPECT_FALSE(FileExists(path));
  }
#ifndef _WIN32
  DiagnosticLog("/dev/full").Write("step");
#endif
}

// Bytes received by a moment of the transfer, and what the watch says then.
TEST(TransferWatch, LimitsEndATransfer) {
  using std::chrono::seconds;
  struct Step {
    int second;
    uint64_t received;
    bool ends;
  };
  struct Row {
    const char* what;
    TransferLimits limits;
    std::vector<Step> steps;
  };
  const auto limits = [](seconds overall, uint32_t bytesPerSecond, seconds time) {
    TransferLimits result;
    result.overall = overall;
    result.lowSpeedBytesPerSecond = bytesPerSecond;
    result.lowSpeedTime = time;
    return result;
  };
  const Row rows[] = {
      {"overall limit", limits(seconds(10), 1, seconds(60)), {{5, 1000, false}, {10, 2000, true}}},
      {"a trickle below the low speed",
       limits(seconds(0), 1024, seconds(60)),
       {{30, 30000, false}, {59, 60000, false}, {60, 61000, true}}},
      {"the speed reached in time",
       limits(seconds(0), 1024, seconds(60)),
       {{50, 61440, false}, {100, 122000, false}, {111, 122880, false}, {170, 170000, false}}},
      {"a burst, then silence",
       limits(seconds(0), 1024, seconds(60)),
       {{1, 100000, false}, {60, 100000, false}, {61, 100000, true}}},
      {"nothing at all, 1 byte/s", limits(seconds(0), 1, seconds(60)), {{60, 0, true}}},
      {"no limits", limits(seconds(0), 1024, seconds(0)), {{100000, 0, false}}},
  };
  const TransferWatch::Clock::time_point start{};
  for (const Row& row : rows) {
    TransferWatch watch(row.limits, start);
    for (const Step& step : row.steps) {
      const auto now = start + seconds(step.second);
      EXPECT_EQ(!watch.Check(step.received, now).empty(), step.ends)
          << row.what << " at " << step.second << " s";
    }
  }
}

}  // namespace
}  // namespace lumivora::platform
