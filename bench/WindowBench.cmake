# kv_window_bench: the desktop application's main window offscreen against kvsim (WindowBench.cpp).
# Qt's imported targets are local to the folder that found them, so this folder looks for Qt itself.
if(TARGET kv_gui)
    find_package(Qt6 REQUIRED COMPONENTS Widgets)
    add_executable(kv_window_bench ${CMAKE_CURRENT_LIST_DIR}/WindowBench.cpp ${CMAKE_CURRENT_LIST_DIR}/FigureTable.cpp)
    target_link_libraries(kv_window_bench PRIVATE kv_gui kv_screenshot_support kv_sim_receiver kv_frame kv_platform)
    target_compile_definitions(kv_window_bench PRIVATE KVSIM_PATH="$<TARGET_FILE:kvsim>")
    add_dependencies(kv_window_bench kvsim)
endif()

# kv_station_window_bench: the station window offscreen against sixteen kvsim (StationWindowBench.cpp).
if(TARGET kv_stationgui)
    add_executable(kv_station_window_bench ${CMAKE_CURRENT_LIST_DIR}/StationWindowBench.cpp
                                           ${CMAKE_CURRENT_LIST_DIR}/FigureTable.cpp)
    target_link_libraries(kv_station_window_bench PRIVATE kv_stationgui kv_screenshot_support)
    target_compile_definitions(kv_station_window_bench PRIVATE KVSIM_PATH="$<TARGET_FILE:kvsim>")
    add_dependencies(kv_station_window_bench kvsim)
endif()
