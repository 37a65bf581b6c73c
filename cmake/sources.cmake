# The plain C++ layers' sources, named once for the main build and for the
# fuzz build (fuzz/standalone/), which compiles them again with clang.
set(NAVOKI_STORE_SOURCES
  store/book_file.cpp store/book_file.h
  store/book_format.h
  store/book_history.cpp store/book_history.h
  store/book_lock.cpp store/book_lock.h
  store/book_sort.cpp store/book_sort.h
  store/book_text.cpp store/book_text.h
  store/book_writer.cpp store/book_writer.h
  store/entry_line.cpp store/entry_line.h
  store/file_bytes.cpp store/file_bytes.h
  store/file_identity.cpp store/file_identity.h
  store/history_error.cpp store/history_error.h
  store/history_names.cpp store/history_names.h
  store/text_fields.h
  store/io_error.cpp store/io_error.h
  store/posix_io.cpp store/posix_io.h
  store/record_sort.cpp store/record_sort.h
  store/undo_journal.cpp store/undo_journal.h)

set(NAVOKI_STATE_SOURCES
  state/app_state.h
  state/book_session.cpp state/book_session.h
  state/book_state.cpp state/book_state.h)
