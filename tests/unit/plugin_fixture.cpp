/*
 * Captures standard output at descriptor level and gives every test a fresh plugin library in its
 * own temporary working directory, with the recorder and simulated host reset.
 */
#include "plugin_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

std::string capturedOutput(const std::function<void()>& action) {
  // Flushed first so output buffered before the action is not captured.
  std::fflush(stdout);
  std::FILE* sink = std::tmpfile();
  const int saved = dup(STDOUT_FILENO);
  // Redirecting the descriptor rather than the stream also catches writes that bypass stdout's
  // buffer.
  dup2(fileno(sink), STDOUT_FILENO);
  action();
  // Flushed again before restoring, or buffered output would reach the real stdout instead.
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string text;
  std::rewind(sink);
  for (int c; (c = std::fgetc(sink)) != EOF;) text += static_cast<char>(c);
  std::fclose(sink);
  return text;
}

void PluginTest::SetUp() {
  recorder::reset();
  simhost::reset();
  previousDir = std::filesystem::current_path();
  char pattern[] = "/tmp/duckvolt-unit-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  workDir = pattern;
  // Relative settings paths such as duckvolt.cfg now resolve inside this fresh directory.
  std::filesystem::current_path(workDir);

  library.load(DUCKVOLT_LIBRARY_UNDER_TEST);
  ASSERT_TRUE(library.isOpen()) << library.openError();
  ASSERT_TRUE(library.missing().empty()) << library.missing().front();
  plugin = library.exports();
}

void PluginTest::TearDown() {
  library.unload();
  // The old directory is restored before remove_all deletes the one still in use.
  std::filesystem::current_path(previousDir);
  std::filesystem::remove_all(workDir);
  simhost::reset();
}

std::string PluginTest::start() {
  plugin.setFunctionPointers(simhost::table());
  return capturedOutput([&] { EXPECT_EQ(plugin.init(), 0); });
}

void PluginTest::writeSettings(const std::string& content) {
  std::ofstream("duckvolt.cfg", std::ios::binary) << content;
}

std::string PluginTest::readSettings() {
  std::ifstream file("duckvolt.cfg", std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}
