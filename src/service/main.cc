// low_quality_proxy PORT PARENT_NAME PARENT_PID

#include <malloc.h>

#include <QDateTime>
#include <QDir>
#include <QStandardPaths>
#include <csignal>
#include <cstdint>
#include <string>

#include "base/log.h"
#include "service/low_quality_proxy_application.h"

// Exported, so that the drivers of hybrid-graphics machines give the process the faster GPU.
extern "C" {
uint32_t NvOptimusEnablement = 1;
uint32_t AmdPowerXpressRequestHighPerformance = 1;
}

namespace {

constexpr int kArgumentCount = 4;
constexpr int kExitBadArguments = -1;
// An exit status has eight bits, in which the application's own code would read as success.
constexpr int kExitServerStopped = 4;

// Empty when the folder cannot be made.
std::string ProxyLogFilePath() {
  const QString name = QDateTime::currentDateTime().toString("yyyy_MM_dd") + "_low_quality.log";
  const QString folder =
      QStandardPaths::standardLocations(QStandardPaths::AppLocalDataLocation).value(0) + "/log";
  return QDir().mkpath(folder) ? (folder + "/" + name).toStdString() : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  // Writing to a dead parent's pipe, or past the limit on file sizes, must fail and not kill.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // Only the main heap can give all its free memory back when a job has ended.
  mallopt(M_ARENA_MAX, 1);

  // These place the log folder.
  QCoreApplication::setOrganizationName("Telvanor");
  QCoreApplication::setOrganizationDomain("telvanor.com");
  QCoreApplication::setApplicationName("Telvanor Studio");
  tvq::LogSink::Instance().Open(ProxyLogFilePath(), /*append=*/true);

  if (argc != kArgumentCount) {
    LOG(E) << "please input low quality proxy server port number";
    return kExitBadArguments;
  }
  LOG(I) << "low quality proxy service process is started, the port is: " << argv[1];

  service::LowQualityProxyApplication application(argc, argv);
  application.RunServer();
  const int code = QCoreApplication::exec();
  return code == service::LowQualityProxyApplication::kServerStopped ? kExitServerStopped : code;
}
