# The radio, device and service model with its operations, and each stack's
# implementation of them (one folder per stack).
ozr_library(ozr_bluetooth
  SOURCES
    ozrBluetoothAddress.cpp
    ozrBluetoothDevice.cpp
    ozrBluetoothStack.cpp
    ozrStackText.cpp
    microsoft/ozrMicrosoftAPI.cpp
    microsoft/ozrMicrosoftLink.cpp
    microsoft/ozrMicrosoftStack.cpp
    microsoft/ozrWinsock.cpp
  DEPS ozr_core ozr_sdp ozr_microsoft_abi)
target_include_directories(ozr_bluetooth PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/microsoft)
target_link_libraries(ozr INTERFACE ozr_bluetooth)
