# The OBEX client: its engine against a scripted peer.
ozr_test(test_obex_client SOURCES ozrOBEXClient_test.cpp DEPS ozr_obex LABELS tsan)

# End to end over pseudo-terminals against the phone server and BlueZ obexd (skipped when
# obexd cannot start).
ozr_test(test_obex_client_peers SOURCES ozrOBEXClientPeers_test.cpp DEPS ozr_obex TIMEOUT 300)
target_compile_definitions(test_obex_client_peers PRIVATE PHONE_EXECUTABLE="$<TARGET_FILE:telvora-phone>")
add_dependencies(test_obex_client_peers telvora-phone)
target_compile_definitions(test_obex_client_peers PRIVATE OZR_DEFAULT_PEERS_DIR="${OZR_DEFAULT_PEERS_DIR}")
ozr_test(test_obex_types SOURCES ozrOBEXTypes_test.cpp DEPS ozr_obex)
