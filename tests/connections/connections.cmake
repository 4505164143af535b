# Connections: parameters, the connection base, the client connection and
# the serial transport over pseudo-terminals.
ozr_test(test_connections_params SOURCES ozrConnectionParams_test.cpp DEPS ozr_connections)
ozr_test(test_connections_base SOURCES ozrCustomConnection_test.cpp DEPS ozr_connections LABELS tsan)
ozr_test(test_connections_client SOURCES ozrClientConnection_test.cpp DEPS ozr_connections LABELS tsan)
# The serial tests read back line settings through the transport's own helper.
target_include_directories(test_connections_client PRIVATE ${PROJECT_SOURCE_DIR}/lib/connections/linux)
