# Third-party libraries and tools. The Debian packages behind them are listed in scripts/packages.txt.

# The libraries, which the installed CMake package finds in the same way.
include(${CMAKE_CURRENT_LIST_DIR}/TelvanorDependencies.cmake)
telvanor_find_dependencies(${telvanor_outside_targets})

find_program(GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)
