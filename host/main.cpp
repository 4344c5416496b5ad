// duckvolt-host: loads a plugin library the way the voice client does and plays a voice
// session against it. `duckvolt-host --help` says how.

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "plugin_library.h"
#include "session.h"

namespace {
constexpr int hostApiVersion = 11;
const char* const usage = "usage: duckvolt-host [--plugin FILE] [SCENARIO]";

int failWith(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "duckvolt-host: %s\n", message.c_str());
  return 1;
}

std::string pluginBesideHost() {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path() / DUCKVOLT_PLUGIN_FILE_NAME).string();
}

void printHelp() {
  std::printf(
      "%s\n\n"
      "Loads a plugin library the way the voice client does (every export resolved, the API\n"
      "version checked, the host function table handed over, init, shutdown, unload) and\n"
      "plays a voice session against it: a simulated host of server connections, channels and\n"
      "clients, and the media players on the D-Bus session bus. The transcript shows every\n"
      "step, every host function the plugin calls, the plugin's console lines, and after a\n"
      "talk report every player's volume.\n\n"
      "  --plugin FILE   the plugin library (default: %s beside this\n"
      "                  program); a name without a slash is taken from the working directory\n"
      "  SCENARIO        a file of steps, played to its end or to its first error (FILE:LINE,\n"
      "                  exit status 1); without it, steps are read from standard input, at a\n"
      "                  terminal with line editing and history, a mistake costing one line\n"
      "  --help          this text\n\n"
      "The steps\n\n%s",
      usage, DUCKVOLT_PLUGIN_FILE_NAME, Session::helpText().c_str());
}

// Qt's offscreen platform says this at every dialog it shows; nothing is amiss.
void quietOffscreenQt(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message == QLatin1String("This plugin does not support propagateSizeHints()")) return;
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

// The voice client's Qt wants a private runtime directory; a root shell often has none. This
// one goes when the host ends, after Qt.
class PrivateRuntimeDirectory {
 public:
  PrivateRuntimeDirectory() {
    if (std::getenv("XDG_RUNTIME_DIR") != nullptr) return;
    path = (std::filesystem::temp_directory_path() / "duckvolt-host-XXXXXX").string();
    if (mkdtemp(path.data()) == nullptr) {
      path.clear();
      return;
    }
    setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
  }
  ~PrivateRuntimeDirectory() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  PrivateRuntimeDirectory(const PrivateRuntimeDirectory&) = delete;
  PrivateRuntimeDirectory& operator=(const PrivateRuntimeDirectory&) = delete;

 private:
  std::string path;
};
}  // namespace

int main(int argc, char** argv) {
  std::string pluginFile;
  std::vector<std::string> scenarios;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      printHelp();
      return 0;
    }
    if (argument == "--plugin" && i + 1 < argc) {
      pluginFile = argv[++i];
    } else if (!argument.empty() && argument[0] == '-') {
      std::fprintf(stderr, "duckvolt-host: unknown option %s\n%s (--help tells more)\n", argv[i],
                   usage);
      return 2;
    } else {
      scenarios.push_back(argument);
    }
  }
  if (scenarios.size() > 1)
    return failWith("one scenario at a time: got " + scenarios[0] + " and " + scenarios[1]);
  std::ifstream scenario;
  if (!scenarios.empty()) {
    if (std::filesystem::is_directory(scenarios[0]))
      return failWith(scenarios[0] + " is a directory, not a scenario file");
    scenario.open(scenarios[0]);
    if (!scenario)
      return failWith("cannot read scenario " + scenarios[0] + ": " + std::strerror(errno));
  }
  if (pluginFile.empty()) pluginFile = pluginBesideHost();
  // dlopen searches the library path for a bare name; the user means the file here.
  if (pluginFile.find('/') == std::string::npos) pluginFile = "./" + pluginFile;

  // The voice client is a Qt application and plugins open their windows in it. Without a
  // display the dialog runs on Qt's offscreen platform.
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr)
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
  qInstallMessageHandler(quietOffscreenQt);
  const PrivateRuntimeDirectory runtimeDirectory;
  // Qt sees none of our options: it would take --plugin for one of its own.
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication application(qtArgc, qtArgv);

  PluginLibrary library;
  if (!library.load(pluginFile)) {
    if (!library.isOpen()) return failWith("cannot load plugin: " + library.openError());
    std::string names;
    for (const std::string& name : library.missing()) names += (names.empty() ? "" : ", ") + name;
    return failWith(pluginFile + " lacks " + names);
  }
  const PluginExports& plugin = library.exports();
  if (plugin.apiVersion() != hostApiVersion)
    return failWith(pluginFile + " is built for plugin API " + std::to_string(plugin.apiVersion()) +
                    ", this host speaks " + std::to_string(hostApiVersion));

  std::printf("loaded %s: %s %s by %s, plugin API %d\n  %s\n",
              std::filesystem::path(pluginFile).filename().c_str(), plugin.name(), plugin.version(),
              plugin.author(), plugin.apiVersion(), plugin.description());
  std::fflush(stdout);

  Session session(plugin);
  try {
    if (!scenarios.empty())
      session.play(scenario);
    else if (isatty(STDIN_FILENO) != 0)
      session.playAtPrompt();
    else
      session.play(std::cin);
  } catch (const ScenarioError& error) {
    return failWith((scenarios.empty() ? std::string("standard input") : scenarios[0]) + ":" +
                    error.what());
  }
  session.finish();
  library.unload();
  std::printf("unloaded\n");
  return 0;
}
