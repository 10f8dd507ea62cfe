// Small text helpers of the screens: Turkish lower case, blank-line joins and
// the last component of a path.

export function trLower(text) {
  return String(text ?? "").toLocaleLowerCase("tr");
}

export function joinBlank(...parts) {
  return parts.filter((p) => typeof p === "string" && p !== "").join("\n\n");
}

export function lastComponent(path) {
  const parts = String(path).split(/[/\\]/).filter((p) => p !== "");
  return parts.length ? parts[parts.length - 1] : String(path);
}
