// The main of the window's GUI tests: each run gets a home, settings and a
// documents folder of its own, never the user's, and no stack library or world
// from the environment unless a test sets one.
#pragma once

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>

#include "Application.h"
#include "Randomize.h"

inline int RunAppTests(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qunsetenv("TELVORA_STACK_PATH");
  qunsetenv("TELVORA_WORLD");
  QTemporaryDir Home;
  if (!Home.isValid()) return 2;
  qputenv("HOME", Home.path().toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", Home.path().toLocal8Bit());
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Home.path());
  QStandardPaths::setTestModeEnabled(true);
  QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
  Randomize();

  TApplication Application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Telvora"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
