# Connections: parameters, the connection base, the client connection and
# the serial transport over pseudo-terminals.
ozr_test(test_connections_params SOURCES ozrConnectionParams_test.cpp DEPS ozr_connections)
ozr_test(test_connections_base SOURCES ozrCustomConnection_test.cpp DEPS ozr_connections LABELS tsan)
ozr_test(test_connections_client SOURCES ozrClientConnection_test.cpp DEPS ozr_connections LABELS tsan)
# The serial tests read back line settings through the transport's own helper.
target_include_directories(test_connections_client PRIVATE ${PROJECT_SOURCE_DIR}/lib/connections/linux)

# The WidComm transport over its stand-in and the simulated world.
if(TARGET ozr_standin_widcomm)
  ozr_test(test_connections_widcomm SOURCES ozrWidCommTransport_test.cpp
    DEPS ozr_connections ozr_world LABELS tsan)
  add_dependencies(test_connections_widcomm ozr_standin_widcomm)
  target_compile_definitions(test_connections_widcomm PRIVATE OZR_STACK_LIBRARY_DIR="${OZR_STACK_LIBRARY_DIR}")
endif()

# The IrDA transport's request: address bytes, options, error map.
ozr_test(test_connections_irda SOURCES ozrIrDATransport_test.cpp DEPS ozr_connections ozr_obexcodec)

# The Toshiba transport (the COM connect) over its stand-in and the simulated world.
if(TARGET ozr_standin_toshiba)
  ozr_test(test_connections_toshiba SOURCES ozrToshibaTransport_test.cpp
    DEPS ozr_connections ozr_discovery ozr_world ${CMAKE_DL_LIBS} LABELS tsan)
  add_dependencies(test_connections_toshiba ozr_standin_toshiba)
  target_compile_definitions(test_connections_toshiba PRIVATE OZR_STACK_LIBRARY_DIR="${OZR_STACK_LIBRARY_DIR}")
endif()

# The BlueSoleil transport (the COM-port connect) over its stand-in and the simulated world.
if(TARGET ozr_standin_btfunc)
  ozr_test(test_connections_bluesoleil SOURCES ozrBlueSoleilTransport_test.cpp
    DEPS ozr_connections ozr_obex ozr_world ozr_standin_bluesoleil LABELS tsan)
  add_dependencies(test_connections_bluesoleil ozr_standin_btfunc ozr_standin_bssdk)
  target_compile_definitions(test_connections_bluesoleil PRIVATE OZR_STACK_LIBRARY_DIR="${OZR_STACK_LIBRARY_DIR}")
endif()
