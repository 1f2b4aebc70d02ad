# The engine library's sources, as absolute paths, for the main build and the
# fuzz build alike (both include() this file). One list per engine area
# (folder), for a build that needs only that area; DATA_ETL_ENGINE_SOURCES is
# their union, the whole library (the same on every platform).
#   DATA_ETL_ENGINE_PIPELINE_SOURCES   DAG planning (with its private id table
#                                      and id sort) and the CDC WAL streamer
#   DATA_ETL_ENGINE_CLEANER_SOURCES    the schema drift detector
#   DATA_ETL_ENGINE_TRANSFORM_SOURCES  the dbt model runner
#   DATA_ETL_ENGINE_SCHEMA_SOURCES     the migration generator
#   DATA_ETL_ENGINE_LOGS_SOURCES       the syslog sniffer
#   DATA_ETL_ENGINE_ARCHIVE_SOURCES    the bitrot auditor
#   DATA_ETL_ENGINE_STORAGE_SOURCES    the storage bill compressor
set(DATA_ETL_ENGINE_PIPELINE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/pipeline/dag_pipeline_runner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/pipeline/id_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/pipeline/id_sort.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/pipeline/cdc_wal_streamer.cpp
)
set(DATA_ETL_ENGINE_CLEANER_SOURCES ${CMAKE_CURRENT_LIST_DIR}/src/cleaner/schema_drift_detector.cpp)
set(DATA_ETL_ENGINE_TRANSFORM_SOURCES ${CMAKE_CURRENT_LIST_DIR}/src/transform/dbt_model_runner.cpp)
set(DATA_ETL_ENGINE_SCHEMA_SOURCES ${CMAKE_CURRENT_LIST_DIR}/src/schema/migration_generator.cpp)
set(DATA_ETL_ENGINE_LOGS_SOURCES ${CMAKE_CURRENT_LIST_DIR}/src/logs/syslog_sniffer.cpp)
set(DATA_ETL_ENGINE_ARCHIVE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/src/archive/bitrot_auditor.cpp)
set(DATA_ETL_ENGINE_STORAGE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/src/storage/storage_bill_compressor.cpp)
set(DATA_ETL_ENGINE_SOURCES
  ${DATA_ETL_ENGINE_PIPELINE_SOURCES}
  ${DATA_ETL_ENGINE_CLEANER_SOURCES}
  ${DATA_ETL_ENGINE_TRANSFORM_SOURCES}
  ${DATA_ETL_ENGINE_SCHEMA_SOURCES}
  ${DATA_ETL_ENGINE_LOGS_SOURCES}
  ${DATA_ETL_ENGINE_ARCHIVE_SOURCES}
  ${DATA_ETL_ENGINE_STORAGE_SOURCES}
)
