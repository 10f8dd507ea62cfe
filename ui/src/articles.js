// The article named in a legislation link's text (geçici 5, ek 3, 12/A) and
// the pattern that finds that article's heading in a law text. The Turkish
// dotted and dotless i do not fold into each other under case-insensitive
// matching, so every i of a fixed word matches all four of i, ı, İ and I.

const ANY_I = "[iıİI]";

function escapeRegExp(text) {
  return String(text).replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

function turkishWord(word) {
  return escapeRegExp(word).replace(/[iıİI]/g, ANY_I);
}

const ARTICLE_PREFIX = `(?:(${turkishWord("geçici")}|ek)\\s+)?`;
const ARTICLE_NUMBER = "(\\d+(?:\\s*\\/\\s*\\p{L})?)";
const ARTICLE_WORDS = ["maddesinin", "maddesi", "madde", "mad.", "md.", "m."].map(turkishWord).join("|");
const ARTICLE_LEAD = "(?:^|[\\s(])";

// madde 12, m. 86, md. 12 / a, geçici madde 5, madde ek 3 ...
const ARTICLE_WORD_FIRST = new RegExp(`${ARTICLE_LEAD}${ARTICLE_PREFIX}(?:${ARTICLE_WORDS})\\s*${ARTICLE_PREFIX}${ARTICLE_NUMBER}`, "iu");
// 86. madde, geçici 7. madde ...
const ARTICLE_NUMBER_FIRST = new RegExp(`${ARTICLE_LEAD}${ARTICLE_PREFIX}${ARTICLE_NUMBER}\\.\\s*${turkishWord("madde")}`, "iu");

export function articleFromLinkText(text) {
  const s = String(text ?? "");
  let prefix;
  let number;
  const a = ARTICLE_WORD_FIRST.exec(s);
  if (a) {
    prefix = a[1] || a[2];
    number = a[3];
  } else {
    const b = ARTICLE_NUMBER_FIRST.exec(s);
    if (!b) return null;
    prefix = b[1];
    number = b[2];
  }
  const n = number.replace(/\s+/g, "").toLocaleUpperCase("tr");
  return prefix ? `${prefix.toLocaleLowerCase("tr")} ${n}` : n;
}

export function articlePattern(article) {
  const parts = String(article ?? "").trim().split(/\s+/);
  const prefix = parts.length > 1 ? parts[0] : "";
  const number = parts.length > 1 ? parts[1] : parts[0];
  const literal = number
    .split("/")
    .map((p) => escapeRegExp(p))
    .join("\\s*\\/\\s*");
  const lead = prefix
    ? `${turkishWord(prefix)}\\s+`
    : `(?<!(?:^|[^\\p{L}])(?:${turkishWord("geçici")}|ek)\\s+)`;
  return new RegExp(`(?:^|[^\\p{L}])${lead}${turkishWord("madde")}\\s+${literal}(?![\\p{L}\\p{N}])\\s*[-–—.]`, "iu");
}
