# The stack adapters the API manager asks: their shared base and one unit per
# stack. They stand only on the core's base and the platform layer, so the
# manager (ozr_core) can link them.
ozr_library(ozr_stacks
  SOURCES
    ozrStackAdapter.cpp
    ozrMicrosoft.cpp
    ozrToshiba.cpp
    ozrBlueSoleil.cpp
    ozrWidComm.cpp
  DEPS ozr_core_base ozr_platform)
