# (Named to come after bluetooth.cmake, which defines ozr_bluetooth.)
# The BlueSoleil libraries' binary interface (entry points, records and
# callbacks), shared with the stand-ins that implement it.
add_library(ozr_bluesoleil_abi INTERFACE)
target_include_directories(ozr_bluesoleil_abi INTERFACE
  ${CMAKE_CURRENT_SOURCE_DIR}/bluesoleil ${PROJECT_SOURCE_DIR}/lib/platform)
target_link_libraries(ozr_stacks PUBLIC ozr_bluesoleil_abi)
# The stack's device operations, discovery and authenticator hooks, and its
# record readers.
target_sources(ozr_bluetooth PRIVATE bluesoleil/ozrBlueSoleilStack.cpp bluesoleil/ozrBlueSoleilRecords.cpp)
