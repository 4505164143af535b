# The OBEX File Transfer client against the phone server over a pseudo-terminal: large
# transfers and transfers on an emulated Bluetooth link.
ozr_bench(client SOURCES ozrOBEXClient_bench.cpp DEPS ozr_obex)
target_compile_definitions(bench_client PRIVATE PHONE_EXECUTABLE="$<TARGET_FILE:telvora-phone>")
add_dependencies(bench_client telvora-phone)
