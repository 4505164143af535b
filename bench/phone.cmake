# The phone server's GET and PUT throughput, its CPU and memory, and a GET over an
# emulated Bluetooth link.
ozr_bench(phone SOURCES ozrPhone_bench.cpp DEPS ozr_phone)
target_compile_definitions(bench_phone PRIVATE PHONE_EXECUTABLE="$<TARGET_FILE:telvora-phone>")
add_dependencies(bench_phone telvora-phone)
