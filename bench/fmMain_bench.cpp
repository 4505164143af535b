// The main window under load, on Qt's offscreen platform:
// - a listing of 10,000 entries: time from the Dir completion to the rows
//   drawn, and the memory the rows take (counter RowsKiB);
// - a 64 MB download from the phone server over a pseudo-terminal: the
//   longest time the event loop went without turning (counter MaxStallMs,
//   goal under 50 ms) and the throughput.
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
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QTreeWidget>

#include <algorithm>
#include <fstream>

#include "Application.h"
#include "ModalDialogs.h"
#include "fmMain.h"
#include "ozrPhoneServer.h"

// The window's private handler, reached as the tests reach it.
struct TfmMainProbe {
  static void DirComplete(TfmMain& Window, ozr::TozrFileSystemObjects* Objects) {
    Window.ozrFTPClientOBEXDirComplete(Objects, 0);
  }
};

namespace {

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

// The file's size is State.range(0) in MiB. The action is triggered as a user would, and the modal
// hook answers the dialogs it opens. Tick measures the event loop meanwhile, so trigger() must not
// return before the transfer is over.
void BM_DownloadStalls(benchmark::State& State) {
  const qint64 Size = State.range(0) << 20;
  QTemporaryDir Temp;
  const QString Root = Temp.path() + QStringLiteral("/phone");
  const QString Local = Temp.path() + QStringLiteral("/local");
  QDir().mkpath(Root);
  QDir().mkpath(Local);
  {
    // The inner scope closes the stream, so the whole file is on disk before the phone serves it.
    std::ofstream Out((Root + QStringLiteral("/video.mp4")).toStdString(), std::ios::binary);
    std::string Block(1 << 20, 'v');
    for (qint64 Done = 0; Done < Size; Done += Block.size()) Out.write(Block.data(), std::streamsize(Block.size()));
  }
  ozr::TozrPhoneServer Phone({.Root = Root.toStdString()});
  const QString Link = Temp.path() + QStringLiteral("/tty");
  Phone.StartPty(Link.toStdString());
  // Gives serial port 1, which Setup selects below, the pseudo-terminal's path; it must be set
  // before connecting.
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
  // The hook refers to locals of this function, so it is cleared after the loop. A message box
  // counts as a failure, and accepting it keeps its modal loop from waiting forever.
  SetModalHook([&](QDialog* D) {
    if (auto* Folder = qobject_cast<QFileDialog*>(D)) {
      Folder->setDirectory(Local);
      Folder->selectFile(Local);
      // accept() is protected in QFileDialog but public in QDialog, hence the cast.
      static_cast<QDialog*>(Folder)->accept();
    } else if (auto* Box = qobject_cast<QMessageBox*>(D)) {
      State.SkipWithError(qPrintable(Box->text()));
      Box->accept();
    }
  });

  // The loop turns this timer every millisecond it is free to.
  QElapsedTimer Clock;
  qint64 Last = 0, MaxStall = 0;
  QTimer Tick;
  Tick.setInterval(1);
  QObject::connect(&Tick, &QTimer::timeout, [&] {
    const qint64 Now = Clock.elapsed();
    // Ticks at 3 ms and 45 ms give a gap of 42.
    MaxStall = std::max(MaxStall, Now - Last);
    Last = Now;
  });
  for (auto _ : State) {
    List->clearSelection();
    List->topLevelItem(0)->setSelected(true);
    QCoreApplication::processEvents();
    Clock.start();
    Last = 0;
    Tick.start();
    Window.findChild<QAction*>(QStringLiteral("acFileDownload"))->trigger();
    Tick.stop();
  }
  SetModalHook(nullptr);
  if (QFileInfo(Local + QStringLiteral("/video.mp4")).size() != Size) State.SkipWithError("download incomplete");
  State.counters["MaxStallMs"] = double(MaxStall);
  State.SetBytesProcessed(int64_t(State.iterations()) * Size);
}
// Real time makes the throughput count waiting too, not just this thread's CPU time.
BENCHMARK(BM_DownloadStalls)->Arg(4)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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
