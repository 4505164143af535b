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
    ozrBlueZ.cpp
    bluez/ozrBlueZBus.cpp
  DEPS ozr_core_base ozr_platform ozr_microsoft_abi ozr_utf8)
target_include_directories(ozr_stacks PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/microsoft)
# BlueZ is reached over the system D-Bus.
find_package(sdbus-c++ REQUIRED)
target_link_libraries(ozr_stacks PUBLIC SDBusCpp::sdbus-c++)
target_include_directories(ozr_stacks PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/bluez)
