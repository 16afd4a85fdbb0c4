# Embeds the built-in firmware into kv_update. kv_firmware_gen makes the blobs at build time (or, with
# KV_FIRMWARE_DIR, checks the real files and copies them), and the assembler pulls each one in whole with
# .incbin, which keeps the build fast.
add_executable(kv_firmware_gen ${CMAKE_CURRENT_LIST_DIR}/FirmwareGen.cpp ${CMAKE_CURRENT_LIST_DIR}/../FirmwareFile.cpp)
target_include_directories(kv_firmware_gen PRIVATE ${PROJECT_SOURCE_DIR}/src)

# The names, in order, from the rows of FirmwareLayouts (update/FirmwareLayout.h), the one list of them.
set(kv_firmware_layout ${CMAKE_CURRENT_LIST_DIR}/../FirmwareLayout.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${kv_firmware_layout})
file(STRINGS ${kv_firmware_layout} kv_firmware_rows REGEX "^    {\"[A-Za-z0-9]+\", ")
list(TRANSFORM kv_firmware_rows REPLACE "^    {\"([A-Za-z0-9]+)\".*" "\\1" OUTPUT_VARIABLE kv_firmware_names)
if(NOT kv_firmware_names)
    message(FATAL_ERROR "update/FirmwareLayout.h: no firmware rows found")
endif()
set(kv_firmware_out ${CMAKE_CURRENT_BINARY_DIR}/firmware)
list(TRANSFORM kv_firmware_names PREPEND ${kv_firmware_out}/ OUTPUT_VARIABLE kv_firmware_files)
list(TRANSFORM kv_firmware_files APPEND .bin)

if(KV_FIRMWARE_DIR)
    set(kv_firmware_inputs)
    foreach(name IN LISTS kv_firmware_names)
        set(file ${KV_FIRMWARE_DIR}/${name}.bin)
        if(NOT EXISTS ${file})
            message(FATAL_ERROR "KV_FIRMWARE_DIR: the firmware file ${file} is missing")
        endif()
        list(APPEND kv_firmware_inputs ${file})
    endforeach()
    add_custom_command(OUTPUT ${kv_firmware_files}
        COMMAND kv_firmware_gen import ${KV_FIRMWARE_DIR} ${kv_firmware_out}
        DEPENDS kv_firmware_gen ${kv_firmware_inputs}
        COMMENT "Checking the firmware in ${KV_FIRMWARE_DIR}")
else()
    add_custom_command(OUTPUT ${kv_firmware_files}
        COMMAND kv_firmware_gen synthesize ${kv_firmware_out}
        DEPENDS kv_firmware_gen
        COMMENT "Generating the synthetic firmware")
endif()

# kv_firmware_blobs: every blob, one right after the other; kv_firmware_sizes: their lengths, 32-bit.
set(kv_firmware_asm "\t.section .rodata\n\t.balign 16\n\t.globl kv_firmware_blobs\n\t.hidden kv_firmware_blobs\nkv_firmware_blobs:\n")
set(kv_firmware_sizes)
set(index 0)
foreach(file IN LISTS kv_firmware_files)
    math(EXPR next "${index} + 1")
    string(APPEND kv_firmware_asm ".Lblob${index}:\n\t.incbin \"${file}\"\n")
    string(APPEND kv_firmware_sizes "\t.long .Lblob${next} - .Lblob${index}\n")
    set(index ${next})
endforeach()
string(APPEND kv_firmware_asm ".Lblob${index}:\n\t.balign 4\n\t.globl kv_firmware_sizes\n\t.hidden kv_firmware_sizes\n"
    "kv_firmware_sizes:\n${kv_firmware_sizes}\t.section .note.GNU-stack,\"\",@progbits\n")
file(GENERATE OUTPUT ${kv_firmware_out}/Firmware.S CONTENT "${kv_firmware_asm}")

target_sources(kv_update PRIVATE ${kv_firmware_out}/Firmware.S)
# Whether the blobs are the real firmware or the test images, for the store to say which.
if(KV_FIRMWARE_DIR)
    target_compile_definitions(kv_update PRIVATE KV_BUILT_IN_FIRMWARE_IS_REAL=1)
else()
    target_compile_definitions(kv_update PRIVATE KV_BUILT_IN_FIRMWARE_IS_REAL=0)
endif()
set_source_files_properties(${kv_firmware_out}/Firmware.S PROPERTIES OBJECT_DEPENDS "${kv_firmware_files}")
