ozr_bench(platform SOURCES ozrWindows_bench.cpp DEPS ozr_platform)
