# The OBEX client: its engine against a scripted peer.
ozr_test(test_obex_client SOURCES ozrOBEXClient_test.cpp DEPS ozr_obex LABELS tsan)
