# OBEX packets and headers: the wire codec shared by the OBEX client and the test server.
ozr_library(ozr_obexcodec SOURCES ozrOBEXPackets.cpp DEPS ozr_core ozr_utf8)
target_link_libraries(ozr INTERFACE ozr_obexcodec)
