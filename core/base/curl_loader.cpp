// libcurl, loaded on first use. The functions of libcurl's interface that the
// HTTP client and the URL parser call are defined here and forward to the
// library, which is opened the first time one of them is called. libcurl
// brings its TLS libraries (OpenSSL and GnuTLS, whose own start-up runs when
// it is loaded), LDAP, Kerberos, SSH and RTMP with it: an application that
// has not yet gone on the network keeps none of them in memory, and its
// start does not wait for them to be loaded.
//
// When the library cannot be opened, every function answers as libcurl does
// when it runs out of memory: no handle, or a failure code.
// The definitions below are the functions themselves, not calls that the
// header's type-checking macros could wrap.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <mutex>

namespace {

// The library's soname: libcurl4 (OpenSSL) provides it, as libcurl4-openssl-dev links it.
constexpr const char* library_name = "libcurl.so.4";

struct Library {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_reset) easy_reset = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_multi_init) multi_init = nullptr;
  decltype(&curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&curl_multi_perform) multi_perform = nullptr;
  decltype(&curl_multi_poll) multi_poll = nullptr;
  decltype(&curl_multi_wakeup) multi_wakeup = nullptr;
  decltype(&curl_multi_info_read) multi_info_read = nullptr;
  decltype(&curl_share_init) share_init = nullptr;
  decltype(&curl_share_cleanup) share_cleanup = nullptr;
  decltype(&curl_share_setopt) share_setopt = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  decltype(&curl_free) free = nullptr;
  decltype(&curl_url) url = nullptr;
  decltype(&curl_url_cleanup) url_cleanup = nullptr;
  decltype(&curl_url_set) url_set = nullptr;
  decltype(&curl_url_get) url_get = nullptr;
  decltype(&curl_url_strerror) url_strerror = nullptr;
  bool ready = false;
};

template <class F>
bool find(void* handle, F& slot, const char* name) {
  slot = reinterpret_cast<F>(::dlsym(handle, name));
  return slot != nullptr;
}

// The library, opened once; `ready` is false when it or one of its functions is missing.
const Library& library() {
  static const Library lib = [] {
    Library l;
    void* handle = ::dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return l;
    l.ready = find(handle, l.global_init, "curl_global_init") && find(handle, l.easy_init, "curl_easy_init") &&
              find(handle, l.easy_cleanup, "curl_easy_cleanup") && find(handle, l.easy_reset, "curl_easy_reset") &&
              find(handle, l.easy_setopt, "curl_easy_setopt") && find(handle, l.easy_getinfo, "curl_easy_getinfo") &&
              find(handle, l.easy_strerror, "curl_easy_strerror") && find(handle, l.multi_init, "curl_multi_init") &&
              find(handle, l.multi_cleanup, "curl_multi_cleanup") &&
              find(handle, l.multi_add_handle, "curl_multi_add_handle") &&
              find(handle, l.multi_remove_handle, "curl_multi_remove_handle") &&
              find(handle, l.multi_perform, "curl_multi_perform") && find(handle, l.multi_poll, "curl_multi_poll") &&
              find(handle, l.multi_wakeup, "curl_multi_wakeup") &&
              find(handle, l.multi_info_read, "curl_multi_info_read") &&
              find(handle, l.share_init, "curl_share_init") && find(handle, l.share_cleanup, "curl_share_cleanup") &&
              find(handle, l.share_setopt, "curl_share_setopt") && find(handle, l.slist_append, "curl_slist_append") &&
              find(handle, l.slist_free_all, "curl_slist_free_all") && find(handle, l.free, "curl_free") &&
              find(handle, l.url, "curl_url") && find(handle, l.url_cleanup, "curl_url_cleanup") &&
              find(handle, l.url_set, "curl_url_set") && find(handle, l.url_get, "curl_url_get") &&
              find(handle, l.url_strerror, "curl_url_strerror");
    // The library stays open for the life of the process.
    return l;
  }();
  return lib;
}

}  // namespace

// The option arguments before the "..." are libcurl's enums, as its header
// declares them; clang warns that such a type is promoted, which for an
// int-sized enum reads the arguments after it exactly as libcurl itself does.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif

extern "C" {

CURLcode curl_global_init(long flags) {
  const Library& l = library();
  return l.ready ? l.global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void) {
  const Library& l = library();
  return l.ready ? l.easy_init() : nullptr;
}

void curl_easy_cleanup(CURL* curl) {
  if (curl) library().easy_cleanup(curl);
}

void curl_easy_reset(CURL* curl) {
  if (curl) library().easy_reset(curl);
}

// An option's value is a long, a pointer (to data or to a function) or a
// curl_off_t, as its number says (the ranges of CURLOPTTYPE_*).
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  const Library& l = library();
  if (!l.ready || !curl) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = l.easy_setopt(curl, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    rc = l.easy_setopt(curl, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    rc = l.easy_setopt(curl, option, va_arg(args, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    rc = l.easy_setopt(curl, option, va_arg(args, curl_off_t));
  } else {
    rc = l.easy_setopt(curl, option, va_arg(args, void*));
  }
  va_end(args);
  return rc;
}

// Every kind of information is written through a pointer.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  const Library& l = library();
  if (!l.ready || !curl) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  const CURLcode rc = l.easy_getinfo(curl, info, va_arg(args, void*));
  va_end(args);
  return rc;
}

const char* curl_easy_strerror(CURLcode code) {
  const Library& l = library();
  return l.ready ? l.easy_strerror(code) : "libcurl could not be loaded";
}

CURLM* curl_multi_init(void) {
  const Library& l = library();
  return l.ready ? l.multi_init() : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) { return multi ? library().multi_cleanup(multi) : CURLM_BAD_HANDLE; }

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* curl) {
  return multi ? library().multi_add_handle(multi, curl) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* curl) {
  return multi ? library().multi_remove_handle(multi, curl) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  return multi ? library().multi_perform(multi, running) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra[], unsigned int count, int timeout_ms, int* ret) {
  return multi ? library().multi_poll(multi, extra, count, timeout_ms, ret) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_wakeup(CURLM* multi) { return multi ? library().multi_wakeup(multi) : CURLM_BAD_HANDLE; }

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
  if (!multi) {
    if (left) *left = 0;
    return nullptr;
  }
  return library().multi_info_read(multi, left);
}

CURLSH* curl_share_init(void) {
  const Library& l = library();
  return l.ready ? l.share_init() : nullptr;
}

CURLSHcode curl_share_cleanup(CURLSH* share) { return share ? library().share_cleanup(share) : CURLSHE_INVALID; }

// A share option's value is a function (the lock callbacks), data (the user
// pointer) or an int (what to share), as its option says.
CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  if (!share) return CURLSHE_INVALID;
  const Library& l = library();
  va_list args;
  va_start(args, option);
  CURLSHcode rc;
  switch (option) {
    case CURLSHOPT_LOCKFUNC:
    case CURLSHOPT_UNLOCKFUNC:
      rc = l.share_setopt(share, option, va_arg(args, void (*)()));
      break;
    case CURLSHOPT_USERDATA:
      rc = l.share_setopt(share, option, va_arg(args, void*));
      break;
    default:
      rc = l.share_setopt(share, option, va_arg(args, int));
      break;
  }
  va_end(args);
  return rc;
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) {
  const Library& l = library();
  return l.ready ? l.slist_append(list, text) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list) {
  if (list) library().slist_free_all(list);
}

void curl_free(void* p) {
  if (p) library().free(p);
}

CURLU* curl_url(void) {
  const Library& l = library();
  return l.ready ? l.url() : nullptr;
}

void curl_url_cleanup(CURLU* handle) {
  if (handle) library().url_cleanup(handle);
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
  return handle ? library().url_set(handle, what, part, flags) : CURLUE_BAD_HANDLE;
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
  return handle ? library().url_get(handle, what, part, flags) : CURLUE_BAD_HANDLE;
}

const char* curl_url_strerror(CURLUcode code) {
  const Library& l = library();
  return l.ready ? l.url_strerror(code) : "libcurl could not be loaded";
}

}  // extern "C"
