// HttpGet against a real nginx and the fault-injecting server: the request on
// the wire, blocks and progress, memory and file mode, Cancel, and the
// outcome and events of every failure.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>

#include "platform/http.h"
#include "platform/recording/ui_recording.h"
#include "tests/support/fakes.h"
#include "tests/webupdate/servers.h"
#include "webupdate/web_update.h"

namespace lumivora::webupdate {
namespace {

using lumivora::testing::FakeSystem;
using testing::FaultServer;
using testing::Nginx;
using testing::PatternContent;
using testing::ReadFile;
using testing::TempDir;

const std::string kInfo =
    "; update information\r\n[Setup]\r\nVersion=1.3\r\nURL=http://127.0.0.1/p.zip\r\n"
    "ClientSideName=p.zip\r\n";

// The wall time of CALL and the processor time (user and system) that the
// whole process spent meanwhile.
std::pair<std::chrono::microseconds, std::chrono::microseconds> WallAndProcessorTime(
    const std::function<void()>& call) {
  const auto processor = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  };
  const auto startWall = std::chrono::steady_clock::now();
  const auto startProcessor = processor();
  call();
  return {std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                startWall),
          processor() - startProcessor};
}

class HttpGetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    nginx_ = std::make_unique<Nginx>(true);
    fault_ = std::make_unique<FaultServer>();
    nginx_->Put("info.ini", kInfo);
    nginx_->Put("blob", PatternContent(300000));
    fault_->Put("info.ini", kInfo);
    fault_->Put("blob", PatternContent(100000));
  }
  static void TearDownTestSuite() {
    nginx_.reset();
    fault_.reset();
  }

  void SetUp() override {
    update_.OnDownloadError = [this](TWebUpdate&) { ++errors_; };
    update_.OnDownload = [this](TWebUpdate&, int32_t total, int32_t downloaded) {
      progress_.emplace_back(total, downloaded);
    };
  }

  // Every OnDownload came after a block of at most 1025 bytes, with pending
  // messages processed after each, and the last one reports SIZE.
  void ExpectBlocks(size_t size) {
    ASSERT_FALSE(progress_.empty());
    int32_t previous = 0;
    for (const auto& [total, downloaded] : progress_) {
      EXPECT_GT(downloaded, previous);
      EXPECT_LE(downloaded - previous, static_cast<int32_t>(kReadBlockSize));
      previous = downloaded;
    }
    EXPECT_EQ(previous, static_cast<int32_t>(size));
    EXPECT_GE(progress_.size(), (size + kReadBlockSize - 1) / kReadBlockSize);
    EXPECT_EQ(ui_.processCount, static_cast<int>(progress_.size()));
  }

  static std::unique_ptr<Nginx> nginx_;
  static std::unique_ptr<FaultServer> fault_;

  platform::RecordingInterface ui_;
  FakeSystem system_;
  std::unique_ptr<platform::HttpTransport> transport_ = platform::CreateHttpTransport();
  TWebUpdate update_{ui_, system_, *transport_};
  TempDir dir_;
  int errors_ = 0;
  std::vector<std::pair<int32_t, int32_t>> progress_;
};

std::unique_ptr<Nginx> HttpGetTest::nginx_;
std::unique_ptr<FaultServer> HttpGetTest::fault_;

TEST_F(HttpGetTest, MemoryModeFillsInfoTextFromNginx) {
  update_.HttpGet(TransferRequest::Fetch(nginx_->Url("/info.ini")));
  EXPECT_TRUE(update_.Succeeded());
  EXPECT_EQ(errors_, 0);
  EXPECT_EQ(update_.InfoText().Text(), kInfo);
  EXPECT_EQ(update_.InfoText().size(), 5U);
  EXPECT_EQ(update_.TotalSize(), static_cast<int32_t>(kInfo.size()));
  EXPECT_EQ(update_.DownloadedSize(), kInfo.size());
  ExpectBlocks(kInfo.size());
}

TEST_F(HttpGetTest, FileModeStreamsTheBodyToTheFile) {
  const std::string target = dir_.Path() + "/blob.out";
  dir_.Write("blob.out", "older and longer content that must disappear");
  update_.HttpGet(TransferRequest::Download(nginx_->Url("/blob"), target));
  EXPECT_TRUE(update_.Succeeded());
  EXPECT_EQ(errors_, 0);
  EXPECT_TRUE(ReadFile(target) == PatternContent(300000));
  EXPECT_EQ(update_.TotalSize(), 300000);
  EXPECT_EQ(update_.DownloadedSize(), 300000U);
  EXPECT_LE(update_.BytesRead(), kReadBlockSize);
  ExpectBlocks(300000);
  for (const auto& entry : progress_) {
    EXPECT_EQ(entry.first, 300000);
  }
}

TEST_F(HttpGetTest, RequestCarriesTheFixedValues) {
  update_.SetUserName("alice");
  update_.SetPassword("s3cret:x");
  update_.HttpGet(TransferRequest::Fetch(fault_->Url("/plain/info.ini")));
  ASSERT_TRUE(update_.Succeeded());
  update_.SetUserName("");
  update_.SetPassword("");
  update_.HttpGet(TransferRequest::Fetch(fault_->Url("/plain/info.ini?x=1")));
  ASSERT_TRUE(update_.Succeeded());
  const std::vector<testing::RecordedRequest> requests = fault_->Requests();
  ASSERT_GE(requests.size(), 2U);
  const testing::RecordedRequest& withUser = requests[requests.size() - 2];
  const testing::RecordedRequest& anonymous = requests.back();
  for (const testing::RecordedRequest* request : {&withUser, &anonymous}) {
    EXPECT_EQ(request->Header("User-Agent"), "TWebUpdate");
    EXPECT_EQ(request->Header("Referer"), "I am a FReferer");
    EXPECT_EQ(request->Header("Accept"), "*/*");
    EXPECT_EQ(request->Header("Pragma"), "no-cache");
    EXPECT_EQ(request->Header("Cache-Control"), "no-cache");
    EXPECT_EQ(request->Header("Host"), "127.0.0.1:" + std::to_string(fault_->Port()));
  }
  EXPECT_EQ(withUser.requestLine, "GET /plain/info.ini HTTP/1.0");
  // base64("alice:s3cret:x")
  EXPECT_EQ(withUser.Header("Authorization"), "Basic YWxpY2U6czNjcmV0Ong=");
  EXPECT_EQ(anonymous.requestLine, "GET /plain/info.ini?x=1 HTTP/1.0");
  EXPECT_FALSE(anonymous.HasHeader("Authorization"));
}

// One transfer per row: its outcome, its error events and what is on disk.
TEST_F(HttpGetTest, FailureTable) {
  enum class Disk { kNone, kAbsent, kWhole, kPartial, kEmpty, kFull, kPrefix };
  struct Row {
    const char* what;
    std::string url;
    bool toFile;
    bool succeeded;
    int errorEvents;
    Disk disk;
    std::optional<uint64_t> signedSize = std::nullopt;  // the download's expectedSize
    // Resumed: the file holds this many bytes (the file's own when the range
    // is to be honoured, else others that must go) and asks for the rest.
    uint64_t resumeFrom = 0;
    std::string validator = {};
    bool honoured = false;
  };
  const std::string modified = "Tue, 01 Dec 2026 10:00:00 GMT";  // the fault server's
  const int closed = testing::ClosedPort();
  const std::string ok = fault_->Url("/plain/blob");
  const Row rows[] = {
      {"no Content-Length, memory", fault_->Url("/nolength/info.ini"), false, true, 0, Disk::kNone},
      {"no Content-Length, file", fault_->Url("/nolength/blob"), true, false, 1, Disk::kAbsent},
      {"Content-Length too large, connection drops, file", fault_->Url("/short/blob"), true, false,
       1, Disk::kPartial},
      {"Content-Length too large, memory", fault_->Url("/short/info.ini"), false, true, 0,
       Disk::kNone},
      {"Content-Length not a number, file", fault_->Url("/badlength/blob"), true, false, 0,
       Disk::kAbsent},
      {"Content-Length not a number, memory", fault_->Url("/badlength/info.ini"), false, false, 0,
       Disk::kNone},
      {"status 404, memory", fault_->Url("/status/404/info.ini"), false, false, 1, Disk::kNone},
      {"status 500, file", fault_->Url("/status/500/blob"), true, false, 1, Disk::kAbsent},
      {"status 301 without Location, file", fault_->Url("/status/301/blob"), true, false, 1,
       Disk::kAbsent},
      {"three redirections, file", fault_->Url("/redirect/3/plain/blob"), true, true, 0,
       Disk::kWhole},
      {"ten redirections, memory", fault_->Url("/redirect/10/plain/info.ini"), false, true, 0,
       Disk::kNone},
      {"eleven redirections, memory", fault_->Url("/redirect/11/plain/info.ini"), false, false, 1,
       Disk::kNone},
      {"redirection loop, memory", fault_->Url("/loop"), false, false, 1, Disk::kNone},
      {"empty body, memory", fault_->Url("/empty"), false, false, 1, Disk::kNone},
      {"empty body, file", fault_->Url("/empty"), true, true, 0, Disk::kEmpty},
      {"nothing listens, memory", "http://127.0.0.1:" + std::to_string(closed) + "/x", false, false,
       1, Disk::kNone},
      {"nothing listens, file", "http://127.0.0.1:" + std::to_string(closed) + "/x", true, false, 1,
       Disk::kAbsent},
      {"port out of range", "http://127.0.0.1:70000/plain/blob", true, false, 0, Disk::kAbsent},
      {"negative port", "http://127.0.0.1:-5/plain/blob", true, false, 0, Disk::kAbsent},
      {"no path: empty host name", "http://127.0.0.1", false, false, 1, Disk::kNone},
      {"host with user information",
       "http://x@127.0.0.1:" + std::to_string(fault_->Port()) + "/plain/info.ini", false, false, 1,
       Disk::kNone},
      {"TLS against a plain HTTP port",
       "https://127.0.0.1:" + std::to_string(nginx_->Port()) + "/plain/info.ini", false, false, 1,
       Disk::kNone},
      // The TLS server answers (nginx is started only once curl -k gets a
      // file from it), but no system store trusts its certificate.
      {"TLS with a certificate no system store trusts",
       "https://127.0.0.1:" + std::to_string(nginx_->TlsPort()) + "/info.ini", false, false, 1,
       Disk::kNone},
      {"unknown scheme", "ftp://127.0.0.1/x", false, false, 1, Disk::kNone},
      {"disk full", ok, true, false, 1, Disk::kFull},
      {"one byte every 0.3 s, memory: time limit", fault_->Url("/trickle/300/info.ini"), false,
       false, 1, Disk::kNone},
      {"one byte every 0.3 s, file: too slow", fault_->Url("/trickle/300/blob"), true, false, 1,
       Disk::kPrefix},
      {"plain control row", ok, true, true, 0, Disk::kWhole},
      {"signed, same Content-Length", ok, true, true, 0, Disk::kWhole, 100000},
      // Nothing of a body whose Content-Length is not the signed size goes
      // to disk.
      {"signed 100000, Content-Length 2^31-1", fault_->Url("/huge/blob"), true, false, 1,
       Disk::kAbsent, 100000},
      // A chunked body ignores its Content-Length: it is cut off at the
      // first byte beyond it, and nothing of that goes to disk.
      {"signed, chunked body twice as long", fault_->Url("/chunked/blob"), true, false, 1,
       Disk::kPrefix, 100000},
      {"chunked body longer than its Content-Length, file", fault_->Url("/chunked/blob"), true,
       false, 1, Disk::kPrefix},
      {"chunked body longer than its Content-Length, memory", fault_->Url("/chunked/info.ini"),
       false, false, 1, Disk::kNone},
      {"resumed: 206 from byte 40000", fault_->Url("/range/blob"), true, true, 0, Disk::kWhole,
       100000, 40000, modified, true},
      // The range goes again after each redirection; the final answer's headers count.
      {"resumed through two redirections", fault_->Url("/redirect/2/range/blob"), true, true, 0,
       Disk::kWhole, 100000, 40000, modified, true},
      {"resumed without a validator", fault_->Url("/range/blob"), true, true, 0, Disk::kWhole,
       100000, 40000, "", true},
      {"server ignores Range: the whole file afresh", fault_->Url("/norange/blob"), true, true, 0,
       Disk::kWhole, 100000, 40000, modified},
      {"changed validator: the whole file afresh", fault_->Url("/range/blob"), true, true, 0,
       Disk::kWhole, 100000, 40000, "\"old\""},
      {"206 from another byte: refused, file untouched", fault_->Url("/badrange/blob"), true, false,
       1, Disk::kPrefix, 100000, 40000, modified, true},
      {"416: refused, file untouched", fault_->Url("/unsatisfiable/blob"), true, false, 1,
       Disk::kPrefix, 100000, 40000, modified, true},
      {"range cut after 30000 bytes: all received kept", fault_->Url("/cut/30000/range/blob"), true,
       false, 1, Disk::kPrefix, 100000, 40000, modified, true},
  };
  const std::string full = PatternContent(100000);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    platform::RecordingInterface ui;
    TWebUpdate update(ui, system_, *transport_);
    int errors = 0;
    update.OnDownloadError = [&errors](TWebUpdate&) { ++errors; };
    // A successful fetch first, so that the row shows what it changes.
    update.HttpGet(TransferRequest::Fetch(fault_->Url("/plain/info.ini")));
    ASSERT_TRUE(update.Succeeded());
    const TextLines before = update.InfoText();
    // A device on which every write fails with ENOSPC stands for a full disk.
    const std::string target = row.disk == Disk::kFull ? "/dev/full" : dir_.Path() + "/row.out";
    if (row.disk != Disk::kFull) {
      std::filesystem::remove(target);
    }
    if (row.resumeFrom > 0) {
      dir_.Write("row.out",
                 row.honoured ? full.substr(0, row.resumeFrom) : std::string(row.resumeFrom, 'x'));
    }
    TransferRequest request =
        row.toFile ? TransferRequest::Download(row.url, target) : TransferRequest::Fetch(row.url);
    // Short limits, so that the slow rows end soon: the information file
    // within 2 s, a download at 1 KiB/s over 2 s.
    request.limits = DefaultTransferLimits(request.mode);
    request.limits->overall = std::chrono::seconds(row.toFile ? 0 : 2);
    request.limits->lowSpeedTime = std::chrono::seconds(2);
    request.expectedSize = row.signedSize;
    request.resumeFrom = row.resumeFrom;
    request.validator = row.validator;
    const uint64_t sentBefore = fault_->BytesSent();
    const auto [wall, processor] = WallAndProcessorTime([&] { update.HttpGet(request); });
    EXPECT_LT(wall, std::chrono::seconds(8));
    // A transfer that waits for a slow server sleeps in the system.
    if (wall > std::chrono::seconds(1)) {
      EXPECT_LT(processor, wall / 5);
    }
    EXPECT_EQ(update.Succeeded(), row.succeeded);
    EXPECT_EQ(errors, row.errorEvents);
    if (!row.toFile && !row.succeeded) {
      EXPECT_EQ(update.InfoText(), before) << "a failed fetch left its body in InfoText";
    }
    EXPECT_EQ(update.LastTransfer().reason.empty(), row.succeeded) << update.LastTransfer().reason;
    if (row.resumeFrom > 0) {
      const testing::RecordedRequest asked = fault_->Requests().back();
      EXPECT_EQ(asked.Header("Range"), "bytes=40000-");
      EXPECT_EQ(asked.Header("If-Range"), row.validator);
      if (row.succeeded) {
        // A 206 sends only the rest; the progress counts the bytes the file had.
        EXPECT_EQ(fault_->BytesSent() - sentBefore, row.honoured ? 60000U : 100000U);
        EXPECT_EQ(update.TotalSize(), 100000);
        EXPECT_EQ(update.DownloadedSize(), 100000U);
      }
    }
    const bool exists = std::filesystem::exists(target);
    switch (row.disk) {
      case Disk::kNone:
      case Disk::kAbsent:
        EXPECT_FALSE(exists);
        break;
      case Disk::kWhole:
        EXPECT_TRUE(ReadFile(target) == full);
        break;
      case Disk::kPartial:
        EXPECT_TRUE(ReadFile(target) == full);  // all the server sent, 1000 bytes short
        EXPECT_EQ(update.TotalSize(), 101000);
        break;
      case Disk::kEmpty:
        EXPECT_TRUE(exists);
        EXPECT_EQ(ReadFile(target), "");
        break;
      case Disk::kPrefix:
        EXPECT_TRUE(full.starts_with(ReadFile(target)));
        EXPECT_GE(ReadFile(target).size(), row.resumeFrom);
        break;
      case Disk::kFull:
        EXPECT_NE(update.LastTransfer().reason.find("Stream write error"), std::string::npos);
        break;
    }
  }
}

// One fetch per row through the proxy that the environment or a PAC file
// names (libproxy): whether it went through the proxy, as the proxy's own log
// shows, and how a proxy that wants other credentials ends it.
TEST_F(HttpGetTest, ProxyTable) {
  const testing::Tinyproxy open;
  const testing::Tinyproxy locked("alice", "s3cret");
  nginx_->Put("proxy.pac", "function FindProxyForURL(url, host) {\n  return \"PROXY " +
                               open.Url().substr(7) + "; DIRECT\";\n}\n");
  struct Row {
    const char* what;
    std::string httpProxy;
    const char* noProxy;
    const testing::Tinyproxy* via;  // the proxy whose log shows the requests
    size_t requests;                // there: the method's probe, then the answer
    int status;                     // 0: the fetch succeeds
    std::string shownProxy;         // HttpResponse::Proxy()
  };
  const Row rows[] = {
      {"http_proxy names a proxy", open.Url(), "", &open, 1, 0, open.Url()},
      {"Basic credentials in the proxy's address", locked.Url("alice:s3cret"), "", &locked, 2, 0,
       locked.Url()},
      {"no credentials: the 407 ends the fetch", locked.Url(), "", &locked, 1, 407, locked.Url()},
      {"wrong credentials: the refusal ends the fetch", locked.Url("alice:wrong"), "", &locked, 2,
       401, locked.Url()},
      {"no_proxy names the host", open.Url(), "127.0.0.1", &open, 0, 0, "direct"},
      {"a PAC file names the proxy", "pac+" + nginx_->Url("/proxy.pac"), "", &open, 1, 0,
       open.Url()},
      {"no proxy named", "", "", &open, 0, 0, "direct"},
  };
  const std::string path = "/plain/info.ini?proxy";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ::setenv("http_proxy", row.httpProxy.c_str(), 1);
    ::setenv("no_proxy", row.noProxy, 1);
    const size_t before = row.via->Requests().size();
    platform::RecordingInterface ui;
    TWebUpdate update(ui, system_, *transport_);
    int errors = 0;
    update.OnDownloadError = [&errors](TWebUpdate&) { ++errors; };
    const auto start = std::chrono::steady_clock::now();
    update.HttpGet(TransferRequest::Fetch(fault_->Url(path)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(update.LastTransfer().reason,
              row.status == 0 ? "" : "HTTP status " + std::to_string(row.status));
    EXPECT_EQ(errors, row.status == 0 ? 0 : 1);
    const std::vector<std::string> requests = row.via->Requests();
    ASSERT_EQ(requests.size() - before, row.requests);
    if (row.requests > 0) {
      EXPECT_EQ(requests.back(), "GET " + fault_->Url(path) + " HTTP/1.0");
    }
    platform::HttpRequest request;
    request.hostName = "127.0.0.1";
    request.port = fault_->Port();
    request.path = path;
    request.accept = kAcceptTypes;
    EXPECT_EQ(transport_->Get(request)->Proxy(), row.shownProxy);
  }
  ::unsetenv("http_proxy");
  ::unsetenv("no_proxy");
}

TEST_F(HttpGetTest, NoContentLengthKeepsTheEarlierTotalSize) {
  update_.HttpGet(TransferRequest::Fetch(fault_->Url("/plain/blob")));
  update_.HttpGet(TransferRequest::Fetch(fault_->Url("/nolength/info.ini")));
  EXPECT_TRUE(update_.Succeeded());
  EXPECT_EQ(update_.TotalSize(), 100000);
  EXPECT_EQ(update_.DownloadedSize(), kInfo.size());
  EXPECT_EQ(update_.InfoText().size(), 5U);
}

TEST_F(HttpGetTest, CancelFromTheMessageLoopStopsASlowDownload) {
  const std::string target = dir_.Path() + "/slow.out";
  // The server sends 4100 bytes and then holds the rest until the client
  // leaves; only a working Cancel ends this transfer before its time-out.
  ui_.onProcessMessages = [this](int) {
    if (update_.DownloadedSize() >= 2050) {
      update_.Cancel();
    }
  };
  const auto start = std::chrono::steady_clock::now();
  update_.HttpGet(TransferRequest::Download(fault_->Url("/slow/blob"), target));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_FALSE(update_.Succeeded());
  EXPECT_TRUE(update_.Cancelled());
  EXPECT_EQ(errors_, 0);
  EXPECT_EQ(update_.TotalSize(), 100000);
  EXPECT_LT(update_.DownloadedSize(), 100000U);
  // The partial file stays on disk with what was received.
  EXPECT_TRUE(ReadFile(target) == PatternContent(100000).substr(0, update_.DownloadedSize()));
}

TEST_F(HttpGetTest, TransportGivesUpOnAStalledResponse) {
  // The slow route sends 4100 bytes, then nothing while the client stays.
  platform::HttpRequest request;
  request.hostName = "127.0.0.1";
  request.port = fault_->Port();
  request.path = "/slow/blob";
  request.accept = "Accept: */*";
  request.limits.lowSpeedTime = std::chrono::seconds(1);
  request.limits.lowSpeedBytesPerSecond = 1;
  const auto start = std::chrono::steady_clock::now();
  const std::unique_ptr<platform::HttpResponse> response = transport_->Get(request);
  EXPECT_EQ(response->StatusCode(), 200);
  EXPECT_EQ(response->ContentLength(), std::optional<std::string>("100000"));
  std::array<uint8_t, 1025> block{};
  size_t total = 0;
  while (const size_t count = response->Read(block)) {
    total += count;
  }
  EXPECT_EQ(total, 4100U);
  EXPECT_FALSE(response->Error().empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

TEST_F(HttpGetTest, CancelBetweenTransfersHasNoEffect) {
  update_.Cancel();
  update_.HttpGet(TransferRequest::Fetch(nginx_->Url("/info.ini")));
  EXPECT_TRUE(update_.Succeeded());
  EXPECT_FALSE(update_.Cancelled());
}

TEST_F(HttpGetTest, ErrorsInsideTheTransferEndItWithoutAnEvent) {
  update_.OnDownload = [](TWebUpdate&, int32_t, int32_t) {
    throw std::runtime_error("handler failed");
  };
  EXPECT_NO_THROW(update_.HttpGet(TransferRequest::Fetch(nginx_->Url("/info.ini"))));
  EXPECT_FALSE(update_.Succeeded());
  EXPECT_EQ(errors_, 0);

  update_.OnDownload = nullptr;
  update_.HttpGet(TransferRequest::Download(nginx_->Url("/blob"), dir_.Path() + "/no/such/dir/f"));
  EXPECT_FALSE(update_.Succeeded());
  EXPECT_EQ(errors_, 0);
}

TEST_F(HttpGetTest, NginxRedirectionIsFollowed) {
  // nginx answers /moved/... with 302 to /.
  nginx_->Put("index.html", "front page\n");
  update_.HttpGet(TransferRequest::Fetch(nginx_->Url("/moved/x")));
  EXPECT_TRUE(update_.Succeeded());
  EXPECT_EQ(update_.InfoText().Text(), "front page\n");
  update_.HttpGet(TransferRequest::Fetch(nginx_->Url("/missing.ini")));
  EXPECT_FALSE(update_.Succeeded());
  EXPECT_EQ(errors_, 1);
}

}  // namespace
}  // namespace lumivora::webupdate
