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
#include <string>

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
