// The main window under load, on Qt's offscreen platform:
// - a listing of 10,000 entries: time from the Dir completion to the rows
//   drawn, and the memory the rows take (counter RowsKiB);
// - a 64 MB download from the phone server over a pseudo-terminal: the
//   longest time the event loop went without turning (counter MaxStallMs,
//   goal under 50 ms) and the throughput;
// - connecting to an unpaired phone on the simulated world whose user takes
//   3 s to type the PIN: the longest stall of the event loop from the Connect
//   action to the first listing (counter MaxStallMs, goal under 50 ms).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <malloc.h>
#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QTreeWidget>

#include <algorithm>
#include <fstream>

#include "Application.h"
#include "ModalDialogs.h"
#include "fmConnect.h"
#include "fmMain.h"
#include "ozrLibrary.h"
#include "ozrPhoneServer.h"
#include "ozrRegistry.h"
#include "ozrWorld.h"

// The window's private handler, reached as the tests reach it.
struct TfmMainProbe {
  static void DirComplete(TfmMain& Window, ozr::TozrFileSystemObjects* Objects) {
    Window.ozrFTPClientOBEXDirComplete(Objects, 0);
  }
};

namespace {

// Notes the longest time the event loop goes without turning while it runs.
class TStallWatch {
 public:
  TStallWatch() {
    FTick.setInterval(1);
    QObject::connect(&FTick, &QTimer::timeout, [this] {
      const qint64 Now = FClock.elapsed();
      FMaxStall = std::max(FMaxStall, Now - FLast);
      FLast = Now;
    });
  }
  void Start() {
    FClock.start();
    FLast = 0;
    FTick.start();
  }
  void Stop() { FTick.stop(); }
  qint64 MaxStallMs() const { return FMaxStall; }

 private:
  QElapsedTimer FClock;
  qint64 FLast = 0, FMaxStall = 0;
  QTimer FTick;
};

// Heap bytes in use, in KiB.
long HeapKiB() { return long(mallinfo2().uordblks / 1024); }

// The listing is built once, outside the timing, and the same objects go to the window on each
// pass. The row count checked after the loop therefore holds only if a pass replaces the earlier
// rows instead of adding to them.
void BM_ListingToRows(benchmark::State& State) {
  const int Count = int(State.range(0));
  ozr::TozrFileSystemObjects Objects;
  for (int i = 0; i < Count; ++i) {
    ozr::TozrFileSystemObject Entry;
    // Every tenth entry is a folder: 20 gives "Folder 20", 21 gives "IMG_21.jpg", so 10,000
    // entries hold 1,000 folders.
    Entry.SetName((i % 10 == 0 ? "Folder " : "IMG_") + std::to_string(i) + (i % 10 == 0 ? "" : ".jpg"));
    Entry.SetIsFolder(i % 10 == 0);
    Entry.SetSize(uint64_t(i) * 1000);
    Entry.SetModified(38412.5 + i / 1000.0);
    Objects.Add(std::move(Entry));
  }
  TfmMain Window;
  Window.show();
  auto* List = Window.findChild<QTreeWidget*>(QStringLiteral("ListView"));
  // Handles the events that show() left pending, so that their allocations fall before the
  // baseline and don't count as rows.
  QCoreApplication::processEvents();
  const long Before = HeapKiB();
  long After = Before;
  for (auto _ : State) {
    TfmMainProbe::DirComplete(Window, &Objects);
    // repaint() draws at once; update() would only queue the drawing, which would then escape the
    // timing.
    List->viewport()->repaint();  // the rows on screen
    State.PauseTiming();
    // Keeps the peak over all passes. It starts from Before, so the counter can't go negative.
    After = std::max(After, HeapKiB());
    State.ResumeTiming();
  }
  if (List->topLevelItemCount() != Count) State.SkipWithError("rows missing");
  State.counters["RowsKiB"] = double(After - Before);
}
BENCHMARK(BM_ListingToRows)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_DownloadStalls(benchmark::State& State) {
  const qint64 Size = State.range(0) << 20;
  QTemporaryDir Temp;
  const QString Root = Temp.path() + QStringLiteral("/phone");
  const QString Local = Temp.path() + QStringLiteral("/local");
  QDir().mkpath(Root);
  QDir().mkpath(Local);
  {
    std::ofstream Out((Root + QStringLiteral("/video.mp4")).toStdString(), std::ios::binary);
    std::string Block(1 << 20, 'v');
    for (qint64 Done = 0; Done < Size; Done += Block.size()) Out.write(Block.data(), std::streamsize(Block.size()));
  }
  ozr::TozrPhoneServer Phone({.Root = Root.toStdString()});
  const QString Link = Temp.path() + QStringLiteral("/tty");
  Phone.StartPty(Link.toStdString());
  setenv("TELVORA_COM1", Link.toLocal8Bit().constData(), 1);

  TfmMain Window;
  Window.show();
  TPhoneLink Phone1;
  Phone1.Setup = [](ozr::TozrFTPClient& Client) {
    Client.SetTransport(ozr::ctSerial);
    Client.SerialParams()->SetPort(1);
  };
  Window.ConnectPhone(Phone1);
  auto* List = Window.findChild<QTreeWidget*>(QStringLiteral("ListView"));
  SetModalHook([&](QDialog* D) {
    if (auto* Folder = qobject_cast<QFileDialog*>(D)) {
      Folder->setDirectory(Local);
      Folder->selectFile(Local);
      static_cast<QDialog*>(Folder)->accept();
    } else if (auto* Box = qobject_cast<QMessageBox*>(D)) {
      State.SkipWithError(qPrintable(Box->text()));
      Box->accept();
    }
  });

  // The loop turns a timer every millisecond it is free to.
  TStallWatch Stalls;
  for (auto _ : State) {
    List->clearSelection();
    List->topLevelItem(0)->setSelected(true);
    QCoreApplication::processEvents();
    Stalls.Start();
    Window.findChild<QAction*>(QStringLiteral("acFileDownload"))->trigger();
    Stalls.Stop();
  }
  SetModalHook(nullptr);
  if (QFileInfo(Local + QStringLiteral("/video.mp4")).size() != Size) State.SkipWithError("download incomplete");
  State.counters["MaxStallMs"] = double(Stalls.MaxStallMs());
  State.SetBytesProcessed(int64_t(State.iterations()) * Size);
}
BENCHMARK(BM_DownloadStalls)->Arg(4)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConnectStalls(benchmark::State& State) {
  constexpr const char* kPhone = "(00:1A:7D:DA:71:13)";
  QTemporaryDir Temp;
  QDir().mkpath(Temp.path() + QStringLiteral("/phone"));
  ozr::SetRegistryFile(Temp.path().toStdString() + "/registry");
  ozr::SetLibrarySearchPath(OZR_STACK_LIBRARY_DIR);
  // Unpaired; its services are found only once it is paired, so looking for the
  // vendor's service pairs, and its user types the PIN 3 s after it is shown.
  const std::string World = std::string(R"J({"radios": [{"stack": "microsoft", "address": "(00:10:60:AA:BB:CC)"}],
    "devices": [{"address": ")J") + kPhone + R"J(", "name": "Pocket", "pin": "any", "pinSeconds": 3,
      "services": [{"uuid": "1106", "name": "OBEX File Transfer", "channel": 10, "serve": {"folder": "phone"}}]}]})J";
  std::string Error;
  if (!ozr::TozrWorld::Instance().LoadText(World, Temp.path().toStdString(), "world.json", &Error)) {
    State.SkipWithError(Error.c_str());
    return;
  }
  {
    TfmMain Window;
    Window.show();
    QCoreApplication::processEvents();
    QString Failure;
    SetModalHook([&](QDialog* D) {
      if (auto* Connect = qobject_cast<TfmConnect*>(D)) {
        // The first (only) phone, once the search has listed it.
        auto* Devices = Connect->findChild<QListWidget*>(QStringLiteral("ListView"));
        auto Listed = [&] { return Devices->count() == 1; };
        for (int i = 0; i < 1000 && !Listed(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        Devices->setCurrentRow(0);
        Connect->accept();
      } else if (auto* Box = qobject_cast<QMessageBox*>(D)) {
        Failure = Box->text();
        Box->accept();
      }
    });
    TStallWatch Stalls;
    for (auto _ : State) {
      Stalls.Start();
      Window.findChild<QAction*>(QStringLiteral("acPhoneConnect"))->trigger();
      Stalls.Stop();
    }
    SetModalHook(nullptr);
    if (!Failure.isEmpty()) State.SkipWithError(qPrintable(Failure));
    if (Window.Client().State() != ozr::csConnected) State.SkipWithError("not connected");
    State.counters["MaxStallMs"] = double(Stalls.MaxStallMs());
    Window.Client().Disconnect();
  }
  ozr::TozrWorld::Instance().LoadText("{}", Temp.path().toStdString(), "empty");
  ozr::SetLibrarySearchPath("");
}
BENCHMARK(BM_ConnectStalls)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Qt picks its platform plugin when the application object is constructed, so this comes first.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir Home;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Home.path());
  qputenv("XDG_CONFIG_HOME", Home.path().toLocal8Bit());
  TApplication Application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
