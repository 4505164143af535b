ozr_fuzz(world SOURCES ozrWorldFile_fuzz.cpp DEPS ozr_world ozr_sdp)
