# The device model and the Microsoft stack's record handling.
ozr_test(test_bluetooth_device
  SOURCES ozrBluetoothDevice_test.cpp ozrMicrosoftRecords_test.cpp
  DEPS ozr_bluetooth)
