// Shared pieces of the uninstaller tests: the offscreen application, a bundle in a temporary
// folder with its script, and a translator that stands in for a language's string table.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QTranslator>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The offscreen application the driver's tests use too. A program that makes its own application
// (the screenshots, on a real X server) defines PENWISE_UNINSTALLER_OWN_APPLICATION before
// including this header.
#ifndef PENWISE_UNINSTALLER_OWN_APPLICATION
#include "tests/driver/qt_test_app.h"
#endif

namespace penwise::testing {

// A temporary folder holding the uninstaller bundle "<root>/apps/uninstaller" with its
// Resources folder, named by PENWISE_BUNDLE_PATH while it lives, and a scratch folder for the
// files the entries remove.
class TempBundle {
 public:
  TempBundle() {
    static int serial = 0;
    root_ = std::filesystem::path(::testing::TempDir()) /
            ("uninstaller-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(bundle() / "Resources");
    std::filesystem::create_directories(scratch());
    ::setenv("PENWISE_BUNDLE_PATH", bundle().c_str(), 1);
  }
  ~TempBundle() {
    ::unsetenv("PENWISE_BUNDLE_PATH");
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TempBundle(const TempBundle&) = delete;
  TempBundle& operator=(const TempBundle&) = delete;

  std::filesystem::path root() const { return root_; }
  std::filesystem::path bundle() const { return root_ / "apps" / "uninstaller"; }
  std::filesystem::path resources() const { return bundle() / "Resources"; }
  std::filesystem::path scratch() const { return root_ / "scratch"; }

  // Puts the privileged helper into the bundle's bin folder, where the uninstaller starts it
  // and from where it finds the bundle's script.
  void installHelper() const {
#ifdef PENWISE_UNINSTALLER_HELPER
    std::filesystem::create_directories(bundle() / "bin");
    std::filesystem::copy_file(PENWISE_UNINSTALLER_HELPER,
                               bundle() / "bin" / "penwise-uninstaller-helper",
                               std::filesystem::copy_options::overwrite_existing);
#else
    ADD_FAILURE() << "this test program does not know where the helper was built";
#endif
  }

  void writeScript(const std::string& text) const {
    writeFile(resources() / "UninstallInfo.inf", text);
  }

  static void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

 private:
  std::filesystem::path root_;
};

// A stand-in pkexec, first on PATH while it lives. It records each call's arguments, one call a
// line, and then either ends with `exitStatus` as pkexec does for a question refused (126) or
// not authorized (127), or, with no exit status, runs its arguments as pkexec runs a granted
// program: in an environment of its own and the root folder. It keeps only the test's stand-in
// package tool, so that no run reaches the real dpkg.
class StandInPkexec {
 public:
  StandInPkexec(const std::filesystem::path& folder, std::optional<int> exitStatus)
      : folder_(folder) {
    std::filesystem::create_directories(folder_);
    std::filesystem::remove(calls());
    std::string body = "#!/bin/sh\necho \"$*\" >> '" + calls().string() + "'\n";
    if (exitStatus) {
      body += "exit " + std::to_string(*exitStatus) + "\n";
    } else {
      body +=
          "cd / || exit 127\nexec env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "
          "${PENWISE_PACKAGE_TOOL:+PENWISE_PACKAGE_TOOL=\"$PENWISE_PACKAGE_TOOL\"} \"$@\"\n";
    }
    TempBundle::writeFile(folder_ / "pkexec", body);
    std::filesystem::permissions(folder_ / "pkexec", std::filesystem::perms::owner_all |
                                                         std::filesystem::perms::group_exec |
                                                         std::filesystem::perms::others_exec);
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "";
    ::setenv("PATH", (folder_.string() + ":" + oldPath_).c_str(), 1);
  }
  ~StandInPkexec() { ::setenv("PATH", oldPath_.c_str(), 1); }
  StandInPkexec(const StandInPkexec&) = delete;
  StandInPkexec& operator=(const StandInPkexec&) = delete;

  std::filesystem::path calls() const { return folder_ / "calls"; }
  // Each call's arguments, one a line.
  std::vector<std::string> recordedCalls() const {
    std::vector<std::string> lines;
    std::ifstream in(calls());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::filesystem::path folder_;
  std::string oldPath_;
};

// Stands in for an installed translation: the keys it knows get its texts.
class TableTranslator : public QTranslator {
 public:
  explicit TableTranslator(std::map<std::string, QString> texts) : texts_(std::move(texts)) {
    QCoreApplication::installTranslator(this);
  }
  ~TableTranslator() override { QCoreApplication::removeTranslator(this); }
  bool isEmpty() const override { return false; }
  QString translate(const char*, const char* sourceText, const char* = nullptr,
                    int = -1) const override {
    auto found = texts_.find(sourceText);
    return found == texts_.end() ? QString() : found->second;
  }

 private:
  std::map<std::string, QString> texts_;
};

}  // namespace penwise::testing
