// The page's local storage: a failure counts as no value and is otherwise ignored.

export function storageGet(key) {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function storageSet(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Storage is a convenience; the page works without it.
  }
}
