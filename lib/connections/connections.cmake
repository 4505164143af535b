# Connections: the connection base, the client connection with its transport
# parameters, and the transports. Platform code lives in linux/.
ozr_library(ozr_connections
  SOURCES
    ozrCustomConnection.cpp
    ozrConnectionParams.cpp
    ozrConnections.cpp
    ozrTransports.cpp
    ozrMicrosoftTransport.cpp
    ozrBlueZTransport.cpp
    ozrWidCommTransport.cpp
    ozrIrDATransport.cpp
    ozrToshibaTransport.cpp
    ozrBlueSoleilTransport.cpp
    linux/ozrSerialPorts.cpp
    linux/ozrSerialLine.cpp
    linux/ozrSerialTransport.cpp
  DEPS ozr_core ozr_platform ozr_bluetooth)
target_include_directories(ozr_connections PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/linux)
target_link_libraries(ozr INTERFACE ozr_connections)
