# The radio, device and service model with its operations, and each stack's
# implementation of them (one folder per stack).
ozr_library(ozr_bluetooth
  SOURCES
    ozrBluetoothDevice.cpp
    ozrBluetoothStack.cpp
    ozrSocketLink.cpp
    microsoft/ozrMicrosoftLink.cpp
    microsoft/ozrMicrosoftStack.cpp
    bluez/ozrBlueZStack.cpp
    bluez/ozrBlueZLink.cpp
    bluez/ozrBlueZSDP.cpp
  DEPS ozr_core ozr_sdp ozr_stacks)
target_link_libraries(ozr INTERFACE ozr_bluetooth)
