// The connect dialog: searches for devices through the main window's radio
// as soon as it is shown, lists them with their names and paired state, and
// lets the user pick the phone to connect to. Main (GUI) thread only.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>

#include "ozrBluetoothDiscovery.h"

class QFrame;
class QLabel;
class QListWidget;
class QPushButton;
class TfmMain;

class TfmConnect : public QDialog {
  Q_OBJECT

 public:
  // Rows carry the index of their device in Devices() in DeviceIndexRole,
  // and the index of their picture (0 not paired, 1 paired) in ImageIndexRole.
  static constexpr int DeviceIndexRole = Qt::UserRole;
  static constexpr int ImageIndexRole = Qt::UserRole + 1;
  // The private message that starts the search once the dialog is on screen.
  static constexpr int WM_START_SEARCH = 1024 + 1000;

  // Searches through Owner's radio.
  explicit TfmConnect(TfmMain* Owner);
  ~TfmConnect() override;

  // The devices of the last completed search.
  const ozr::TozrBluetoothDevices& Devices() const { return FDevices; }
  // The device of the selected row, or null; valid while the dialog lives.
  const ozr::TozrBluetoothDevice* SelectedDevice() const;

  // Escape and the title bar's close button are the Cancel button.
  void reject() override;

 protected:
  bool event(QEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  void showEvent(QShowEvent* Event) override;

 private:
  void WMStartSearch();
  void btSearchClick();
  void btCancelClick();
  void ListViewChange();
  void ListViewDblClick();
  void ozrBluetoothDiscoveryDiscoveryStarted(const ozr::TozrBluetoothRadio* Radio);
  void ozrBluetoothDiscoveryDiscoveryComplete(const ozr::TozrBluetoothRadio* Radio,
                                              const ozr::TozrBluetoothDevices* Devices);

  TfmMain* FMain;
  QListWidget* ListView;
  QFrame* Panel;
  QLabel* Image;
  QLabel* laPanel;
  QPushButton* btSearch;
  QPushButton* btConnect;
  QPushButton* btCancel;
  ozr::TozrBluetoothDiscovery ozrBluetoothDiscovery;
  ozr::TozrBluetoothDevices FDevices;
};

// The connect dialog while it is shown; null otherwise.
extern QPointer<TfmConnect> fmConnect;
