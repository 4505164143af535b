ozr_fuzz(packets SOURCES ozrOBEXPackets_fuzz.cpp DEPS ozr_obexcodec)
