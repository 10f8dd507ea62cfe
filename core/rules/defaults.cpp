// The six rules a new rules folder starts with. Their texts are part of the
// product: the synchronisation recognises untouched defaults by these bytes.
#include <fmt/format.h>

#include "rules/rules.h"

namespace zelvo::rules {

// Returns a reference to one list that is built on the first call and lives until the program
// ends, so callers may keep the reference or pointers into it. The language makes that first
// construction happen once even when several threads call at the same time. The list is const, so
// a caller that wants to alter a rule has to work on its own copy. Entries stand in alphabetical
// order of their first field, which uses only plain ASCII letters and hyphens, while the other
// texts carry Turkish letters and need the source to be read as UTF-8.
const std::vector<DefaultRule>& default_rules() {
  // Entries are filled by position: a short hyphenated name, the topic, a comma-separated list of
  // words, the always flag and the Markdown body. Only "guncel-mevzuat" sets the flag. Word lists
  // may overlap; "dilekçe" stands in several. Each body opens with a heading equal to its topic
  // and ends with a newline, so a changed topic needs both places edited. The pieces of a body are
  // adjacent literals joined without a separator, so a line lacking its \n runs into the next one.
  // The sample block in "dilekce-duzeni" holds real tabs, which are the alignment it demonstrates.
  static const std::vector<DefaultRule> rules = {
    {"arabuluculuk-tutanak", "Arabuluculuk tutanakları", "arabuluculuk, arabulucu, tutanak, anlaşma, anlaşmama", false,
     "# Arabuluculuk tutanakları\n"
     "\n"
     "- Anlaşma olursa ayrıca **anlaşma tutanağı** düzenlenir.\n"
     "- Anlaşma olmazsa ayrı bir \"anlaşmama tutanağı\" düzenlenmez; **son oturum tutanağı** yeterlidir ve sonuç orada \"Anlaşmama\" olarak yazılır.\n"
     "\n"
     "Hazırlanacak belgeler:\n"
     "- **Anlaşmama:** ilk oturum tutanağı, son oturum tutanağı (sonuç: anlaşmama), bilgilendirme tutanağı.\n"
     "- **Anlaşma:** ilk oturum tutanağı, son oturum tutanağı, anlaşma tutanağı.\n"
     "\n"
     "Kullanıcı yalnızca başvuru formunu verip \"anlaşmama olarak tutanakları hazırla\" dediğinde bu belgelerin hepsi birlikte hazırlanır; taraf, uyuşmazlık ve tarih bilgileri başvuru formundan alınır.\n"},
    {"bilirkisi-rapor", "Bilirkişi raporu", "bilirkişi, rapor, kök rapor, ek rapor, işe iade, itirazın iptali, hesap", false,
     "# Bilirkişi raporu\n"
     "\n"
     "Yeni rapor, büronun önceki raporlarıyla aynı dilde ve düzende, onlar gibi yazılmış görünmelidir; genel bir yapay zekâ üslubu kullanılmaz.\n"
     "\n"
     "## İskelet (kök rapor)\n"
     "`SAYIN HÂKİMLİĞİ'NE` → `BİLİRKİŞİ RAPORU` → Dosya No ve taraflar → `I-) Davacının Talebi;` → `II-) Davalının Savunması;` → `III-) Tetkik ve Tespit Edilen Hususlar;` → süre, ücret, zamanaşımı ve kalemler → `HESAP TABLOSU` → `ALACAK TABLOSU` → takdir kapanışı ve imza (bilirkişinin adı büro bilgilerinden).\n"
     "\n"
     "- **Ek rapor:** `BİLİRKİŞİ EK RAPORU`; I-II-III bölümleri yoktur; itirazların özeti → `DEĞERLENDİRME` → değişiklik olmadığı ya da yeniden hesap.\n"
     "- **İşe iade:** numaralı ön koşullar; kabule göre 4/5/6/8 aylık tazminat ve boşta geçen 4 ay.\n"
     "- **İtirazın iptali:** net tablo ve icra inkâr tazminatı (%20).\n"
     "\n"
     "## Dil\n"
     "- Hüküm kurulmaz: iddia → savunma → delil → kabul → \"takdir Sayın Mahkemeye aittir.\"\n"
     "- \"görülmektedir\", \"anlaşılmaktadır\", \"hesaplanmıştır\"; \"talebin kabulü hâlinde\".\n"
     "- İspat yükü cümleleri sabittir; delil yoksa kalem silinmez, `0 TL` yazılır.\n"
     "- a/b/c seçenekli hesap yalnızca tereddüt ya da çelişkide verilir.\n"
     "\n"
     "## Veri ve hesap\n"
     "- Delil sırası: SGK kayıtları → tanık → banka → bordro/puantaj → benzer işçi ücreti/TİS.\n"
     "- Kıdem gün esaslı hesaplanır; imzalı tahakkuk ayları dışlanır; tanık beyanı tanığın kendi çalışma süresiyle sınırlıdır; salt benzer işçi ücreti yetmez.\n"
     "- Kök tablo brüt üzerinden; formüller açık yazılır; tavan, giydirilmiş ücret, net → brüt dönüşümü gösterilir; talep sütunu dava dilekçesinden alınır.\n"
     "- İçtihat çoğunlukla künyesiz verilir (\"Yerleşik Yargıtay içtihatlarında …\"); künye verilecekse tam metinden doğrulanır.\n"
     "- Takdiri indirimi bilirkişi uygulamaz; kayda dayalı alacakta \"yapılamayacaktır\" yazılır.\n"
     "\n"
     "## Yasak\n"
     "Kesin hukuki sonuç bildirmek, talebi aşmak, iddia edilmeyen hak eklemek, başka dosyadan kopyalanmış yanlış paragraf, doğrulanmamış karar numarası.\n"},
    {"buro-tercihleri", "Dilekçe yazım tercihleri", "dilekçe, dava, cevap, istinaf, temyiz, itiraz, şikayet, başvuru, talep, ihtarname", false,
     "# Dilekçe yazım tercihleri\n"
     "\n"
     "## İlk dilekçede DOSYA NO\n"
     "İlk kez dava, şikâyet ya da benzeri bir başvuru yazılırken `DOSYA NO` satırı hiç yazılmaz; \"(ilk dilekçe)\" ya da başka bir yer tutucu konmaz. Esas numarası mahkeme ya da daire verdikten sonra, sonraki dilekçelerde `DOSYA NO : … E.` olarak eklenir.\n"
     "\n"
     "## İSTEM\n"
     "- Bölüm başlığı **İSTEM** olur; \"saygılarımla\" ya da \"arz ve talep\" ibaresi eklenmez.\n"
     "- İlk madde etiketle aynı satırda başlar, alt satıra indirilmez; sonraki maddeler değer sütununda alt alta gelir:\n"
     "  `İSTEM : 1- …` / `2- …` / `3- …`\n"
     "- Talep maddeleri tek bir cümledir: ara maddeler \"…mesine,\" ya da \"…reddine,\" diye biter; son madde fiili bağlar ve noktayla kapanır: \"…yükletilmesine karar verilmesini talep ederiz.\" İmza bloğu bu cümleden sonra gelir.\n"
     "\n"
     "## Süre ve usul\n"
     "- Kanun yolu, itiraz ve dava dilekçelerinde sürenin başladığı tebliğ ya da öğrenme tarihi dosyadan kesin olarak çıkmıyorsa yer tutucu bırakılmaz; tarih sorulur.\n"
     "- Tebligatın usulsüz olduğu ya da sürenin geçmiş görünebileceği her başvuruda usulsüz tebligat ve öğrenme tarihi savunması dilekçenin başında ön sorun olarak yazılır; yanında ihtiyaten eski hâle getirme de istenir.\n"
     "- İnfaz ya da icra tehdidi varsa İSTEM'in ilk maddesi kararın yerine getirilmesinin geri bırakılması ya da durdurulmasıdır; aynı talep sağ üstteki şerhte ve gövdede de yer alır.\n"
     "- Asli istemlerin yanında varsa tali itirazlar (ör. süre başlangıcı, mahsup, faiz ya da teminat oranı) ayrı başlık altında yazılır.\n"
     "- Şablonda eksik olsa bile `H. SEBEPLER`, `H. DELİLLER`, `İSTEM` ve varsa `EK` bölümleri eklenir.\n"
     "\n"
     "## İçtihat\n"
     "Bulunan kararlar yalnızca listelenmez. Atıf yapılacak kararın tam metni okunur; kararın içeriği bir bütün olarak lehimize ise atıf yapılır. Lehimize olmayan ya da karışık sonuçlu kararlar atıf listesine eklenmez.\n"
     "\n"
     "## Şirket unvanları\n"
     "- Unvanlarda kelimelerin yalnızca ilk harfi büyük yazılır; \"ve\", \"ile\" gibi bağlaçlar küçük kalır; tamamı büyük harf kullanılmaz.\n"
     "- Gövdede, konuda ve imza bloğunda unvan tam yazılır; \"Limited Şirketi\" ya da \"Anonim Şirketi\" düşürülmez.\n"
     "- Taraf satırında (DAVACI, DAVALI, ALACAKLI, BORÇLU, İHTAR EDEN, MUHATAP…) unvan tek satıra sığmayacak kadar uzunsa kısaltılır: kısa kelimeler ve marka aynen kalır, uzun faaliyet kelimeleri ilk hecesiyle ve noktayla kesilir, \"ve\" tam yazılır, \"Limited\" → \"Ltd\", \"Şirketi\" → \"Şti\" (noktasız).\n"
     "  Örnek: \"… Servis Taşımacılığı Nakliye Gıda Sanayi ve Ticaret Limited Şirketi\" → \"… Serv. Taş. Nak. Gıda San. ve Tic. Ltd Şti\"\n"},
    {"dilekce-duzeni", "Dilekçe üst bilgisi ve imza düzeni", "dilekçe, dava, cevap, istinaf, temyiz, itiraz, şikayet, başvuru, talep, ihtarname, ihtar", false,
     "# Dilekçe üst bilgisi ve imza düzeni\n"
     "\n"
     "- `DAVACI`, `DAVALI`, `VEKİLLERİ`, `İHTAR EDEN`, `MUHATAP`, `KONU`, `DOSYA NO` gibi etiket satırlarında iki nokta her satırda aynı dikey hizadadır; değerler de üst üste aynı sütunda başlar.\n"
     "- Her etiket satırı `ETİKET<sekme>: değer` biçimindedir; fazladan sekme ya da boşlukla kaydırma yapılmaz.\n"
     "- Etiket kısa tutulur ki iki nokta hizası bozulmasın: uzun etiket iki satıra bölünür (`İTİRAZ EDEN` / `HÜKÜMLÜ<sekme>: …`) ya da kısaltılır (`H. SEBEPLER<sekme>: …`, `H. DELİLLER<sekme>: …`).\n"
     "- Adres ya da devam satırı, değerin başladığı sütunda başlar; etiketin altında kalmaz.\n"
     "- Birden fazla vekil alt satıra inmez; aynı satırda \" & \" ile yazılır, adres onun altında değer sütunundadır.\n"
     "- Bölüm başlıkları (AÇIKLAMALAR, HUKUKİ SEBEPLER, DELİLLER, İSTEM) kalın yazılır.\n"
     "- Acil talep şerhi (ör. \"İnfazın durdurulması taleplidir.\", \"Tedbir taleplidir.\") sayfanın sağ üstünde, altı çizili yazılır.\n"
     "- Doğrudan alıntılar (karar ya da kanun metni) italik yazılır.\n"
     "- İmza bloğu sekme ya da boşlukla itilmez; sağa hizalanır.\n"
     "- İmza bloğu sağa yaslıdır: \"Davacı Vekili\" (ya da ilgili sıfat), altında avukatların adları ve \"e-imzalıdır.\" Vekil adları ve sıfatı büro bilgilerinden alınır.\n"
     "\n"
     "Örnek:\n"
     "```\n"
     "DOSYA NO\t: 2023/123 E.\n"
     "ALACAKLI\t: Örnek Gıda San. ve Tic. Ltd Şti\n"
     "\t  Örnek Mahallesi Örnek Caddesi No: 1 İlçe/İl\n"
     "VEKİLLERİ\t: Av. Ad Soyad & Av. Ad Soyad\n"
     "\t  Büro adresi\n"
     "KONU\t: …\n"
     "```\n"},
    {"guncel-mevzuat", "Güncel mevzuat kontrolü", "mevzuat, süre, merci, usul, dilekçe", true,
     "# Güncel mevzuat kontrolü\n"
     "\n"
     "Hukuki her soruda:\n"
     "\n"
     "1. Cevap vermeden önce ilgili hüküm Vadri Zelvo'nun mevzuat araçlarıyla güncel metinden okunur; yalnızca gereken madde getirilir.\n"
     "2. Okunmayan madde numarası, süre, şart ya da sebep listesi yazılmaz; ezbere dayanılmaz. Kullanıcının düzeltmesi beklenmez, kontrol ilk cevaptan önce yapılır.\n"
     "3. Sohbette zaten okunmuş metin hakkındaki takip sorularında (özetle, açıkla, karşılaştır) yeniden arama yapılmaz.\n"
     "4. Mevzuat ile içtihat çelişirse güncel kanun ya da yönetmelik metni esas alınır; atıf yapılacak karar ayrıca tam metninden okunur.\n"
     "5. Süre hesabı takvim üzerinden gün gün yapılır: son günün hafta sonuna, resmî tatile ya da adli tatile denk gelip gelmediği ve varsa mazeret bildirme süresinin beklenip beklenmediği kontrol edilir.\n"
     "6. Sohbete bir tebligat ya da tebliğ mazbatası eklenmişse usule uygunluğu belgenin kendisinden (görselinden) kontrol edilir: iade mi edilmiş, muhtara mı bırakılmış, adres kayıt sistemi şerhi ve komşu ya da yönetici araştırması var mı.\n"
     "7. Sohbete eklenen bir mahkeme kararındaki ya da tutanaktaki bir bilgi (tarih, plaka, esas ve karar numarası, süre) birincil belgeyle çelişiyorsa birincil belge esas alınır ve çelişki belirtilir.\n"
     "8. Emin olunmayan husus yazılmaz.\n"},
    {"yargitay-ictihat", "Yargıtay içtihadına atıf", "içtihat, karar, atıf, dilekçe, temyiz, istinaf, bilirkişi", false,
     "# Yargıtay içtihadına atıf\n"
     "\n"
     "Bir dilekçede ya da hukuki metinde karara atıf yapmadan önce:\n"
     "\n"
     "1. Kararın tam metni Vadri Zelvo'dan okunur (karar arama, ardından tam metin).\n"
     "2. Daire, esas ve karar numarası doğrulanır; benzer numaralı başka kararlarla karıştırılmaz.\n"
     "3. Kararın sonucu (onama, bozma, düzelterek onama) ve hangi taraf lehine olduğu tespit edilir.\n"
     "4. Yalnızca kararın gerekçesinde açıkça benimsenen ilke kullanılır; bozma gerekçesinde geçen alt mahkeme ya da bilirkişi görüşü Yargıtay içtihadı gibi aktarılmaz.\n"
     "5. Kısmi alıntıyla ya da özetle lehe sonuç çıkarılmaz; bozma kararı onama gibi sunulmaz.\n"
     "6. Atıf, kararın dosyadaki somut olaya gerçekten uyduğunu gösterecek biçimde kurulur.\n"
     "7. Dilekçenin her bağımsız hukuki ekseni (ör. tebligat ve süre; kusur ya da kasıt; eksik inceleme ve savunma hakkı) için ayrı arama yapılır; tek bir aramayla yetinilmez.\n"
     "8. Kararın içeriği bir bütün olarak lehimize değilse atıf yapılmaz; aramada bulunmuş olması yeterli değildir.\n"
     "\n"
     "Örnek hata: bir bozma kararında geçen \"%100 kusur\" ifadesi bilirkişi raporuna aittir; Yargıtay bu değerlendirmeyi yeterli bulmamış ve çelişkinin giderilmesi için bozmuştur. Bu ifade içtihat olarak aktarılamaz.\n"},
  };
  // Some instructions recur across the entries and have to be changed together, or the rules will
  // contradict each other. Reading the full text of a decision before citing it is asked for in
  // "buro-tercihleri", "guncel-mevzuat" and "yargitay-ictihat". The short labels "H. SEBEPLER" and
  // "H. DELİLLER" appear in both "buro-tercihleri" and "dilekce-duzeni", and so does the shortened
  // company ending "Ltd Şti", which the first defines and the second uses in its sample.
  return rules;
}

// Joins a rule's fields into one text: a header between two lines of three hyphens, then the body.
// For "guncel-mevzuat" the header lines are "konu: Güncel mevzuat kontrolü", "uygula: mevzuat,
// süre, merci, usul, dilekçe" and "her_zaman: evet", and the body's heading follows directly after
// the closing hyphens with no blank line. The entry's first field is not part of the text. Equal
// fields give equal bytes, so a change to the pattern, even to one space, changes the text of
// every default rule just as an edit to its body would.
std::string default_rule_text(const DefaultRule& rule) {
  // The flag is written as the Turkish words for yes and no. Topic and word list go in without
  // quoting or escaping, so each must stay on a single line; a newline inside one would break the
  // header apart. No newline is added after the body, since the bodies above bring their own.
  // Percent signs, quotes and braces in a rule need no special care here, because fmt interprets
  // only the pattern and copies the arguments as they are.
  return fmt::format("---\nkonu: {}\nuygula: {}\nher_zaman: {}\n---\n{}", rule.topic, rule.applies_to,
                     rule.always ? "evet" : "hayır", rule.body);
}

}  // namespace zelvo::rules
