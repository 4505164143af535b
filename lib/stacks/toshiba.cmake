# The Toshiba library's binary interface (its entry points, records and
# reports), shared with the stand-in that implements it.
add_library(ozr_toshiba_abi INTERFACE)
target_include_directories(ozr_toshiba_abi INTERFACE
  ${CMAKE_CURRENT_SOURCE_DIR}/toshiba ${PROJECT_SOURCE_DIR}/lib/platform)
target_link_libraries(ozr_stacks PUBLIC ozr_toshiba_abi)
# The stack's device operations, discovery and authenticator hooks, and its
# record readers.
target_sources(ozr_bluetooth PRIVATE toshiba/ozrToshibaStack.cpp toshiba/ozrToshibaRecords.cpp)
