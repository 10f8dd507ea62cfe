// The size of a file as the screens show it: whole KB up to a mebibyte, then
// MB with one decimal and a decimal comma.

const KIB = 1024;
const MIB = 1024 * 1024;

export function formatSize(bytes) {
  const n = Number(bytes) || 0;
  if (n > MIB) return `${(n / MIB).toFixed(1).replace(".", ",")} MB`;
  return `${Math.max(1, Math.round(n / KIB))} KB`;
}
