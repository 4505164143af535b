# The stack adapters the API manager asks: their shared base and one unit per
# stack, with what an adapter binds (the Microsoft stack's table and Winsock
# facade). They stand only on the core's base and the platform layer, so the
# manager (ozr_core) can link them.
ozr_library(ozr_stacks
  SOURCES
    ozrStackAdapter.cpp
    ozrBluetoothAddress.cpp
    ozrStackText.cpp
    ozrMicrosoft.cpp
    microsoft/ozrMicrosoftAPI.cpp
    microsoft/ozrMicrosoftThreads.cpp
    microsoft/ozrWinsock.cpp
    ozrToshiba.cpp
    ozrBlueSoleil.cpp
    ozrWidComm.cpp
  DEPS ozr_core_base ozr_platform ozr_microsoft_abi ozr_utf8)
target_include_directories(ozr_stacks PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/microsoft)
