# The OBEX client: parameters, streams, the session engine and the Object Push and File
# Transfer clients.
ozr_library(ozr_obex
  SOURCES
    ozrOBEXStreams.cpp
    ozrOBEXParams.cpp
    ozrOBEXClient.cpp
    ozrOBEX.cpp
    ozrOBEXDownload.cpp
    ozrOBEXTypes.cpp
  DEPS ozr_obexcodec ozr_xml ozr_connections ozr_platform)
target_link_libraries(ozr INTERFACE ozr_obex)
