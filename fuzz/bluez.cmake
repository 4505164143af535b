ozr_fuzz(bluez_sdp SOURCES ozrBlueZSDP_fuzz.cpp DEPS ozr_bluetooth)
