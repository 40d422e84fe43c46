# A store's cost per chip: one program for the Linux and the Windows build
# (bench/wine_store_bench.sh runs both).
add_executable(store_cost ${CMAKE_CURRENT_LIST_DIR}/store_cost.cpp)
target_link_libraries(store_cost PRIVATE vesk_production)
target_include_directories(store_cost PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
vesk_strict(store_cost)
