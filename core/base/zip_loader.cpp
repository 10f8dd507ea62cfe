// libzip, loaded on first use. The functions of libzip's interface that the
// ZIP reader and writer call are defined here and forward to the library,
// opened the first time one of them is called: libzip brings OpenSSL's
// libcrypto with it (for encrypted archives), which an application that has
// read or written no ZIP file keeps out of memory, and its start does not
// wait for either to be loaded and relocated.
#include <zip.h>

#include "base/opened_library.h"

namespace {

using zelvo::opened_library::find_or_end;
using zelvo::opened_library::open_or_end;

// The library's soname, as libzip-dev links it.
constexpr const char* library_name = "libzip.so.4";

// One pointer for each forwarder below, null until library() fills it. decltype takes the type
// from zip.h, so a signature that changes there changes here too. A new function needs a field
// here, a lookup in library() and a forwarder; without the lookup the forwarder would call through
// null.
struct Library {
  // The fields bear the functions' own names, so the leading :: is what picks the declaration from
  // zip.h. decltype does not evaluate its operand, so naming the function here calls nothing.
  decltype(&::zip_close) zip_close = nullptr;
  decltype(&::zip_discard) zip_discard = nullptr;
  decltype(&::zip_error_code_zip) zip_error_code_zip = nullptr;
  decltype(&::zip_error_fini) zip_error_fini = nullptr;
  decltype(&::zip_error_init) zip_error_init = nullptr;
  decltype(&::zip_error_init_with_code) zip_error_init_with_code = nullptr;
  decltype(&::zip_error_strerror) zip_error_strerror = nullptr;
  decltype(&::zip_fclose) zip_fclose = nullptr;
  decltype(&::zip_file_add) zip_file_add = nullptr;
  decltype(&::zip_file_extra_field_delete) zip_file_extra_field_delete = nullptr;
  decltype(&::zip_file_get_error) zip_file_get_error = nullptr;
  decltype(&::zip_file_replace) zip_file_replace = nullptr;
  decltype(&::zip_file_set_dostime) zip_file_set_dostime = nullptr;
  decltype(&::zip_file_set_external_attributes) zip_file_set_external_attributes = nullptr;
  decltype(&::zip_fopen_index) zip_fopen_index = nullptr;
  decltype(&::zip_fread) zip_fread = nullptr;
  decltype(&::zip_get_error) zip_get_error = nullptr;
  decltype(&::zip_get_name) zip_get_name = nullptr;
  decltype(&::zip_get_num_entries) zip_get_num_entries = nullptr;
  decltype(&::zip_name_locate) zip_name_locate = nullptr;
  decltype(&::zip_open) zip_open = nullptr;
  decltype(&::zip_open_from_source) zip_open_from_source = nullptr;
  decltype(&::zip_set_file_compression) zip_set_file_compression = nullptr;
  decltype(&::zip_source_buffer) zip_source_buffer = nullptr;
  decltype(&::zip_source_buffer_create) zip_source_buffer_create = nullptr;
  decltype(&::zip_source_close) zip_source_close = nullptr;
  decltype(&::zip_source_error) zip_source_error = nullptr;
  decltype(&::zip_source_free) zip_source_free = nullptr;
  decltype(&::zip_source_keep) zip_source_keep = nullptr;
  decltype(&::zip_source_open) zip_source_open = nullptr;
  decltype(&::zip_source_read) zip_source_read = nullptr;
  decltype(&::zip_source_stat) zip_source_stat = nullptr;
  decltype(&::zip_stat_index) zip_stat_index = nullptr;
  decltype(&::zip_stat_init) zip_stat_init = nullptr;
};

// A function-local static is initialised once, and threads that arrive during the first call wait
// for it to finish. Later calls only return the filled table, so a forwarder costs little more
// than an indirect call.
const Library& library() {
  static const Library lib = [] {
    Library l;
    // The handle is needed for the lookups only and is not stored. Nothing here closes it, because
    // the pointers kept in `lib` are valid only while the library stays loaded.
    void* handle = open_or_end(library_name);
    // The field gives the type and the string gives the symbol, and the compiler cannot compare
    // the two. A string paired with the wrong field would still build and then call another
    // function with the wrong arguments.
    find_or_end(handle, library_name, l.zip_close, "zip_close");
    find_or_end(handle, library_name, l.zip_discard, "zip_discard");
    find_or_end(handle, library_name, l.zip_error_code_zip, "zip_error_code_zip");
    find_or_end(handle, library_name, l.zip_error_fini, "zip_error_fini");
    find_or_end(handle, library_name, l.zip_error_init, "zip_error_init");
    find_or_end(handle, library_name, l.zip_error_init_with_code, "zip_error_init_with_code");
    find_or_end(handle, library_name, l.zip_error_strerror, "zip_error_strerror");
    find_or_end(handle, library_name, l.zip_fclose, "zip_fclose");
    find_or_end(handle, library_name, l.zip_file_add, "zip_file_add");
    find_or_end(handle, library_name, l.zip_file_extra_field_delete, "zip_file_extra_field_delete");
    find_or_end(handle, library_name, l.zip_file_get_error, "zip_file_get_error");
    find_or_end(handle, library_name, l.zip_file_replace, "zip_file_replace");
    find_or_end(handle, library_name, l.zip_file_set_dostime, "zip_file_set_dostime");
    find_or_end(handle, library_name, l.zip_file_set_external_attributes, "zip_file_set_external_attributes");
    find_or_end(handle, library_name, l.zip_fopen_index, "zip_fopen_index");
    find_or_end(handle, library_name, l.zip_fread, "zip_fread");
    find_or_end(handle, library_name, l.zip_get_error, "zip_get_error");
    find_or_end(handle, library_name, l.zip_get_name, "zip_get_name");
    find_or_end(handle, library_name, l.zip_get_num_entries, "zip_get_num_entries");
    find_or_end(handle, library_name, l.zip_name_locate, "zip_name_locate");
    find_or_end(handle, library_name, l.zip_open, "zip_open");
    find_or_end(handle, library_name, l.zip_open_from_source, "zip_open_from_source");
    find_or_end(handle, library_name, l.zip_set_file_compression, "zip_set_file_compression");
    find_or_end(handle, library_name, l.zip_source_buffer, "zip_source_buffer");
    find_or_end(handle, library_name, l.zip_source_buffer_create, "zip_source_buffer_create");
    find_or_end(handle, library_name, l.zip_source_close, "zip_source_close");
    find_or_end(handle, library_name, l.zip_source_error, "zip_source_error");
    find_or_end(handle, library_name, l.zip_source_free, "zip_source_free");
    find_or_end(handle, library_name, l.zip_source_keep, "zip_source_keep");
    find_or_end(handle, library_name, l.zip_source_open, "zip_source_open");
    find_or_end(handle, library_name, l.zip_source_read, "zip_source_read");
    find_or_end(handle, library_name, l.zip_source_stat, "zip_source_stat");
    find_or_end(handle, library_name, l.zip_stat_index, "zip_stat_index");
    find_or_end(handle, library_name, l.zip_stat_init, "zip_stat_init");
    // By now each field has been through its lookup, so the first call of one forwarder resolves
    // the symbols of them all. The forwarders rely on this and test no pointer.
    return l;
  }();
  return lib;
}

}  // namespace

extern "C" {

// C linkage gives these definitions the names that callers compiled against zip.h link to. Inside
// the body, library().zip_close is the field and not this function, so the call does not recurse.
// Arguments and results pass through unchanged, which leaves libzip's rules on ownership and
// errors in force for the caller.
int zip_close(zip_t* a0) { return library().zip_close(a0); }
void zip_discard(zip_t* a0) { library().zip_discard(a0); }
int zip_error_code_zip(const zip_error_t* a0) { return library().zip_error_code_zip(a0); }
// Releases what the error holds, not the struct itself. Text obtained from zip_error_strerror for
// this error must have been copied before.
void zip_error_fini(zip_error_t* a0) { library().zip_error_fini(a0); }
void zip_error_init(zip_error_t* a0) { library().zip_error_init(a0); }
void zip_error_init_with_code(zip_error_t* a0, int a1) { library().zip_error_init_with_code(a0, a1); }
// The returned text belongs to the error object, so it must not be freed and must not outlive it.
const char* zip_error_strerror(zip_error_t* a0) { return library().zip_error_strerror(a0); }
int zip_fclose(zip_file_t* a0) { return library().zip_fclose(a0); }
// On success the archive takes over the source; on failure (a negative index) the caller still has
// to free it.
zip_int64_t zip_file_add(zip_t* a0, const char* a1, zip_source_t* a2, zip_flags_t a3) {
  return library().zip_file_add(a0, a1, a2, a3);
}
int zip_file_extra_field_delete(zip_t* a0, zip_uint64_t a1, zip_uint16_t a2, zip_flags_t a3) {
  return library().zip_file_extra_field_delete(a0, a1, a2, a3);
}
zip_error_t* zip_file_get_error(zip_file_t* a0) { return library().zip_file_get_error(a0); }
// Ownership of the source moves as with zip_file_add: to the archive on success only.
int zip_file_replace(zip_t* a0, zip_uint64_t a1, zip_source_t* a2, zip_flags_t a3) {
  return library().zip_file_replace(a0, a1, a2, a3);
}
// `a2` is the DOS time and `a3` the DOS date. Both have the same type, so swapping them would not
// be noticed by the compiler.
int zip_file_set_dostime(zip_t* a0, zip_uint64_t a1, zip_uint16_t a2, zip_uint16_t a3, zip_flags_t a4) {
  return library().zip_file_set_dostime(a0, a1, a2, a3, a4);
}
int zip_file_set_external_attributes(zip_t* a0, zip_uint64_t a1, zip_flags_t a2, zip_uint8_t a3, zip_uint32_t a4) {
  return library().zip_file_set_external_attributes(a0, a1, a2, a3, a4);
}
// A file opened here has to be closed with zip_fclose, also after a failed read.
zip_file_t* zip_fopen_index(zip_t* a0, zip_uint64_t a1, zip_flags_t a2) {
  return library().zip_fopen_index(a0, a1, a2);
}
// The result is signed although the count is not: negative means an error, 0 the end of the entry,
// and a positive number may be less than was asked for.
zip_int64_t zip_fread(zip_file_t* a0, void* a1, zip_uint64_t a2) { return library().zip_fread(a0, a1, a2); }
// The error is part of the archive and a later failing call can overwrite it, so it is read right
// after the failure.
zip_error_t* zip_get_error(zip_t* a0) { return library().zip_get_error(a0); }
const char* zip_get_name(zip_t* a0, zip_uint64_t a1, zip_flags_t a2) { return library().zip_get_name(a0, a1, a2); }
zip_int64_t zip_get_num_entries(zip_t* a0, zip_flags_t a1) { return library().zip_get_num_entries(a0, a1); }
zip_int64_t zip_name_locate(zip_t* a0, const char* a1, zip_flags_t a2) { return library().zip_name_locate(a0, a1, a2); }
// Reports failure as a bare code through `a2`, whereas zip_open_from_source fills a whole
// zip_error_t.
zip_t* zip_open(const char* a0, int a1, int* a2) { return library().zip_open(a0, a1, a2); }
// The archive owns the source once this succeeds; after a null result the caller must free it.
zip_t* zip_open_from_source(zip_source_t* a0, int a1, zip_error_t* a2) {
  return library().zip_open_from_source(a0, a1, a2);
}
int zip_set_file_compression(zip_t* a0, zip_uint64_t a1, zip_int32_t a2, zip_uint32_t a3) {
  return library().zip_set_file_compression(a0, a1, a2, a3);
}
zip_source_t* zip_source_buffer(zip_t* a0, const void* a1, zip_uint64_t a2, int a3) {
  return library().zip_source_buffer(a0, a1, a2, a3);
}
// A zero `a2` leaves the buffer with the caller, who must keep it alive as long as the source is
// used; otherwise libzip frees it.
zip_source_t* zip_source_buffer_create(const void* a0, zip_uint64_t a1, int a2, zip_error_t* a3) {
  return library().zip_source_buffer_create(a0, a1, a2, a3);
}
int zip_source_close(zip_source_t* a0) { return library().zip_source_close(a0); }
zip_error_t* zip_source_error(zip_source_t* a0) { return library().zip_source_error(a0); }
void zip_source_free(zip_source_t* a0) { library().zip_source_free(a0); }
// Adds a reference that a later zip_source_free takes away again, so a source can be used after
// the archive that owned it is closed.
void zip_source_keep(zip_source_t* a0) { library().zip_source_keep(a0); }
// Must come before zip_source_read, and each successful open is paired with a zip_source_close.
int zip_source_open(zip_source_t* a0) { return library().zip_source_open(a0); }
zip_int64_t zip_source_read(zip_source_t* a0, void* a1, zip_uint64_t a2) {
  return library().zip_source_read(a0, a1, a2);
}
int zip_source_stat(zip_source_t* a0, zip_stat_t* a1) { return library().zip_source_stat(a0, a1); }
int zip_stat_index(zip_t* a0, zip_uint64_t a1, zip_flags_t a2, zip_stat_t* a3) {
  return library().zip_stat_index(a0, a1, a2, a3);
}
// Clears the struct's valid bits, which tell the fields a later stat call has filled from those it
// has not.
void zip_stat_init(zip_stat_t* a0) { library().zip_stat_init(a0); }

}  // extern "C"
