// areagen: writes area.dat, the number-prefix attribution table of Quorix, from
// the Chinese (zh) geocoding data of libphonenumber.
//
//   areagen <output file> [--geocoding <zh 86.txt>] [--check]
//   areagen --carrier <zh carrier 86.txt> <output file>
//
// Records: fixed-line area codes as "0" + area code, mobile numbers as "0" + the
// first seven digits, where a shorter prefix stands for all its seven-digit
// blocks when they all carry the same district. Numbers the geocoder only knows
// as "中国" get no record. --check also verifies that the district of a mobile
// block does not depend on the last four digits.
//
// --geocoding names a newer libphonenumber geocoding file (resources/geocoding/
// zh/86.txt, "86<prefix>|<district>" lines) than the one compiled into the
// installed library: a number one of its prefixes covers takes its district,
// any other keeps the library's.

#include <phonenumbers/geocoding/phonenumber_offline_geocoder.h>
#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>
#include <unicode/locid.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iconv.h>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberOfflineGeocoder;
using i18n::phonenumbers::PhoneNumberUtil;

constexpr int CountryCode = 86;
constexpr std::size_t MaxDistrictBytes = 49;
constexpr std::size_t CodeFieldWidth = 8;
const std::string Separator = "\xA1\xA2"; // "、" in GBK

struct Record {
    std::string code;     // "0" + digits
    std::string district; // GBK
};

// A libphonenumber geocoding text file of one country: national prefix -> text.
class PrefixTable {
public:
    // Exits with a message on a file that cannot be read or a malformed line.
    void load(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::perror(path.c_str());
            std::exit(1);
        }
        const std::string country = std::to_string(CountryCode);
        std::string line;
        for (int lineNumber = 1; std::getline(in, line); ++lineNumber) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty() || line.front() == '#')
                continue;
            const std::size_t bar = line.find('|');
            const bool digits = bar != std::string::npos && bar > country.size() &&
                                std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(bar),
                                            [](char c) { return c >= '0' && c <= '9'; });
            if (!digits || line.compare(0, country.size(), country) != 0 || bar + 1 == line.size()) {
                std::fprintf(stderr, "areagen: %s:%d: not a \"%s<prefix>|<district>\" line\n", path.c_str(), lineNumber,
                             country.c_str());
                std::exit(1);
            }
            std::string prefix = line.substr(country.size(), bar - country.size());
            longest_ = std::max(longest_, prefix.size());
            entries_[std::move(prefix)] = line.substr(bar + 1);
        }
    }
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    const std::unordered_map<std::string, std::string> &entries() const { return entries_; }

    // The text of the longest prefix of `national`, or nothing.
    const std::string *find(unsigned long long national) const
    {
        const std::string digits = std::to_string(national);
        for (std::size_t length = std::min(longest_, digits.size()); length > 0; --length) {
            const auto it = entries_.find(digits.substr(0, length));
            if (it != entries_.end())
                return &it->second;
        }
        return nullptr;
    }

private:
    std::unordered_map<std::string, std::string> entries_;
    std::size_t longest_ = 0;
};

// Where the district of a block comes from, counted for the closing summary.
struct MergeCounts {
    int same = 0;        // newer data and library agree
    int gained = 0;      // only the newer data has a district
    int changed = 0;     // both have one, the newer data's differs
    int dropped = 0;     // the newer data covers the block without a district
    int libraryOnly = 0; // no newer prefix covers it: the library's kept
};

class Geocoder {
public:
    Geocoder() : util_(*PhoneNumberUtil::GetInstance()), locale_("zh") {}

    void setNewer(PrefixTable table) { newer_ = std::move(table); }
    bool hasNewer() const { return !newer_.empty(); }

    // The district of a national number, or "" when there is none (invalid
    // number, or only the country name): the newer data's where it covers the
    // number, the library's otherwise.
    std::string describe(unsigned long long national, MergeCounts *counts = nullptr) const
    {
        std::string library = describeByLibrary(national);
        const std::string *newer = newer_.find(national);
        if (newer == nullptr) {
            if (counts && !library.empty())
                ++counts->libraryOnly;
            return library;
        }
        std::string text = *newer == country_ ? std::string() : *newer;
        if (counts) {
            if (text == library)
                counts->same += text.empty() ? 0 : 1;
            else if (library.empty())
                ++counts->gained;
            else if (text.empty())
                ++counts->dropped;
            else
                ++counts->changed;
        }
        return text;
    }
    bool valid(unsigned long long national) const
    {
        PhoneNumber number;
        number.set_country_code(CountryCode);
        number.set_national_number(national);
        return util_.IsValidNumber(number);
    }

private:
    std::string describeByLibrary(unsigned long long national) const
    {
        PhoneNumber number;
        number.set_country_code(CountryCode);
        number.set_national_number(national);
        std::string text = geocoder_.GetDescriptionForNumber(number, locale_);
        return text == country_ ? std::string() : text;
    }

    const PhoneNumberUtil &util_;
    PhoneNumberOfflineGeocoder geocoder_;
    PrefixTable newer_;
    icu::Locale locale_;
    const std::string country_ = "中国";
};

// UTF-8 to GBK without whitespace, cut to at most 49 bytes on a character boundary.
class GbkDistrict {
public:
    GbkDistrict() : cd_(iconv_open("GBK", "UTF-8"))
    {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) {
            std::perror("iconv_open GBK");
            std::exit(1);
        }
    }
    ~GbkDistrict() { iconv_close(cd_); }
    GbkDistrict(const GbkDistrict &) = delete;
    GbkDistrict &operator=(const GbkDistrict &) = delete;

    std::string convert(const std::string &utf8)
    {
        std::string cleaned;
        for (std::size_t i = 0; i < utf8.size(); ++i) {
            const auto c = static_cast<unsigned char>(utf8[i]);
            if (c == ' ' || (c >= '\t' && c <= '\r'))
                continue;
            // U+3000 ideographic space
            if (utf8.compare(i, 3, "\xE3\x80\x80") == 0) {
                i += 2;
                continue;
            }
            cleaned += static_cast<char>(c);
        }
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        std::string out(cleaned.size() * 2 + 4, '\0');
        char *in = cleaned.data();
        std::size_t inLeft = cleaned.size();
        char *outPtr = out.data();
        std::size_t outLeft = out.size();
        while (inLeft > 0) {
            if (iconv(cd_, &in, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1))
                break;
            if (errno != EILSEQ) {
                std::perror("iconv");
                std::exit(1);
            }
            // A character GBK cannot hold: leave it out.
            ++unconvertible;
            ++in;
            --inLeft;
            while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80) {
                ++in;
                --inLeft;
            }
        }
        out.resize(out.size() - outLeft);
        if (out.size() > MaxDistrictBytes) {
            // Keep whole characters, and whole names of a list joined by "、".
            ++truncated;
            std::size_t keep = 0;
            std::size_t lastSeparator = 0;
            while (keep < out.size()) {
                const std::size_t len = static_cast<unsigned char>(out[keep]) >= 0x81 ? 2 : 1;
                if (keep + len > MaxDistrictBytes)
                    break;
                if (out.compare(keep, 2, Separator) == 0)
                    lastSeparator = keep;
                keep += len;
            }
            out.resize(lastSeparator > 0 ? lastSeparator : keep);
        }
        return out;
    }

    int unconvertible = 0;
    int truncated = 0;

private:
    iconv_t cd_;
};

// Area codes: 10, 2x and three digits from 310 on. Each is probed with subscriber
// numbers of seven and eight digits; the district is the one most probes give.
void addFixedLine(const Geocoder &geo, GbkDistrict &gbk, std::vector<Record> &records, int &ambiguous)
{
    std::vector<int> areaCodes{10};
    for (int ac = 20; ac <= 29; ++ac)
        areaCodes.push_back(ac);
    for (int ac = 300; ac <= 999; ++ac)
        areaCodes.push_back(ac);

    for (const int ac : areaCodes) {
        std::map<std::string, int> votes;
        for (int lead = 10; lead <= 99; ++lead) {
            for (const unsigned long long scale : {100000ULL, 1000000ULL}) {
                const unsigned long long subscriber = static_cast<unsigned long long>(lead) * scale;
                const unsigned long long national = static_cast<unsigned long long>(ac) * scale * 100 + subscriber;
                if (!geo.valid(national))
                    continue;
                ++votes[geo.describe(national)];
            }
        }
        if (votes.empty())
            continue;
        if (votes.size() > 1) {
            ++ambiguous;
            std::fprintf(stderr, "areagen: area code %d has %zu districts; the most frequent is kept\n", ac,
                         votes.size());
        }
        const auto best = std::max_element(votes.begin(), votes.end(),
                                           [](const auto &a, const auto &b) { return a.second < b.second; });
        if (best->first.empty())
            continue;
        const std::string district = gbk.convert(best->first);
        if (!district.empty())
            records.push_back({"0" + std::to_string(ac), district});
    }
}

// Mobile numbers 13x..19x, by seven-digit block.
void addMobile(const Geocoder &geo, GbkDistrict &gbk, std::vector<Record> &records, bool check, int &mismatches,
               MergeCounts &counts)
{
    constexpr int FirstBlock = 1300000;
    constexpr int BlockCount = 700000;
    std::vector<std::string> districts{std::string()}; // id 0: no district
    std::unordered_map<std::string, int> ids;
    std::vector<int> block(BlockCount, 0);
    for (int i = 0; i < BlockCount; ++i) {
        const unsigned long long national = static_cast<unsigned long long>(FirstBlock + i) * 10000ULL;
        const std::string text = geo.describe(national, &counts);
        if (check) {
            for (const unsigned long long tail : {1234ULL, 9999ULL}) {
                if (geo.describe(national + tail) != text) {
                    ++mismatches;
                    std::fprintf(stderr, "areagen: block %d depends on its last digits\n", FirstBlock + i);
                    break;
                }
            }
        }
        if (text.empty())
            continue;
        const std::string district = gbk.convert(text);
        if (district.empty())
            continue;
        auto [it, inserted] = ids.emplace(district, static_cast<int>(districts.size()));
        if (inserted)
            districts.push_back(district);
        block[static_cast<std::size_t>(i)] = it->second;
    }

    // uniform[level] holds, per prefix of `level` digits, the district all its
    // blocks share (-1 when they differ or some have none). Level 7 is the blocks.
    std::vector<std::vector<int>> uniform(8);
    uniform[7] = block;
    for (int level = 7; level > 2; --level) { // down to level 2
        const std::vector<int> &children = uniform[static_cast<std::size_t>(level)];
        std::vector<int> &parents = uniform[static_cast<std::size_t>(level - 1)];
        parents.assign(children.size() / 10, -1);
        for (std::size_t p = 0; p < parents.size(); ++p) {
            const int first = children[p * 10];
            bool same = first > 0;
            for (std::size_t c = 1; same && c < 10; ++c)
                same = children[p * 10 + c] == first;
            parents[p] = same ? first : -1;
        }
    }
    // Emit from the shortest shared prefix down; level 2 is "13".."19".
    auto emit = [&](auto &&self, int level, std::size_t index) -> void {
        const int id = uniform[static_cast<std::size_t>(level)][index];
        if (id > 0) {
            // Prefixes of a level run from 13 followed by zeros.
            int firstPrefix = 13;
            for (int l = 2; l < level; ++l)
                firstPrefix *= 10;
            const std::string digits = std::to_string(firstPrefix + static_cast<int>(index));
            records.push_back({"0" + digits, districts[static_cast<std::size_t>(id)]});
            return;
        }
        if (id == 0 || level == 7)
            return;
        for (std::size_t c = 0; c < 10; ++c)
            self(self, level + 1, index * 10 + c);
    };
    for (std::size_t p = 0; p < 7; ++p)
        emit(emit, 2, p);
}

// Writes the records in area.dat's layout, sorted by code length, then code.
bool writeTable(std::vector<Record> &records, const std::string &output, std::size_t *bytes)
{
    std::sort(records.begin(), records.end(), [](const Record &a, const Record &b) {
        if (a.code.size() != b.code.size())
            return a.code.size() < b.code.size();
        return a.code < b.code;
    });

    std::string content;
    content.reserve(records.size() * 32);
    for (const Record &r : records) {
        if (r.code.size() > CodeFieldWidth) {
            std::fprintf(stderr, "areagen: code %s does not fit the code field\n", r.code.c_str());
            return false;
        }
        content += r.code;
        content.append(CodeFieldWidth - r.code.size(), ' ');
        content += '\r';
        content += r.district;
        content += "\r\n";
    }

    const std::string temporary = output + ".tmp";
    std::FILE *file = std::fopen(temporary.c_str(), "wb");
    if (!file) {
        std::perror(temporary.c_str());
        return false;
    }
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    if (std::fclose(file) != 0 || !written || std::rename(temporary.c_str(), output.c_str()) != 0) {
        std::perror(output.c_str());
        std::remove(temporary.c_str());
        return false;
    }
    *bytes = content.size();
    return true;
}

// --carrier: the mobile networks of a libphonenumber carrier file (resources/
// carrier/zh/86.txt, "86<prefix>|<network>") as a table in area.dat's layout,
// the network in place of the district.
int writeCarrierTable(const std::string &input, const std::string &output)
{
    PrefixTable table;
    table.load(input);
    if (table.empty()) {
        std::fprintf(stderr, "areagen: %s holds no prefixes\n", input.c_str());
        return 1;
    }
    GbkDistrict gbk;
    std::vector<Record> records;
    for (const auto &[prefix, network] : table.entries())
        records.push_back(Record{"0" + prefix, gbk.convert(network)});
    std::size_t bytes = 0;
    if (!writeTable(records, output, &bytes))
        return 1;
    std::printf("areagen: %zu network prefixes, %zu bytes\n", records.size(), bytes);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--carrier") == 0)
        return writeCarrierTable(argv[2], argv[3]);
    std::string output;
    std::string newerPath;
    bool check = false;
    bool usage = argc < 2;
    for (int i = 1; i < argc && !usage; ++i) {
        if (std::strcmp(argv[i], "--check") == 0)
            check = true;
        else if (std::strcmp(argv[i], "--geocoding") == 0 && i + 1 < argc)
            newerPath = argv[++i];
        else if (argv[i][0] != '-' && output.empty())
            output = argv[i];
        else
            usage = true;
    }
    if (usage || output.empty()) {
        std::fprintf(stderr, "usage: areagen <output file> [--geocoding <zh 86.txt>] [--check]\n");
        return 2;
    }

    Geocoder geo;
    if (!newerPath.empty()) {
        PrefixTable newer;
        newer.load(newerPath);
        if (newer.empty()) {
            std::fprintf(stderr, "areagen: %s holds no prefixes\n", newerPath.c_str());
            return 1;
        }
        std::printf("areagen: %zu prefixes from %s over the library's data\n", newer.size(), newerPath.c_str());
        geo.setNewer(std::move(newer));
    }
    GbkDistrict gbk;
    std::vector<Record> records;
    int ambiguous = 0;
    int mismatches = 0;
    addFixedLine(geo, gbk, records, ambiguous);
    MergeCounts counts;
    addMobile(geo, gbk, records, check, mismatches, counts);

    std::size_t bytes = 0;
    if (!writeTable(records, output, &bytes))
        return 1;
    std::printf("areagen: %zu records, %zu bytes", records.size(), bytes);
    if (gbk.truncated || gbk.unconvertible)
        std::printf(", %d districts cut to 49 bytes, %d characters without GBK form", gbk.truncated, gbk.unconvertible);
    std::printf("\n");
    if (geo.hasNewer())
        std::printf("areagen: mobile blocks with a district: %d as the library has them, %d gained, %d changed, "
                    "%d dropped by the newer data, %d from the library alone\n",
                    counts.same, counts.gained, counts.changed, counts.dropped, counts.libraryOnly);
    if (check)
        std::printf("areagen: %d ambiguous area codes, %d mobile blocks depending on their last digits\n", ambiguous,
                    mismatches);
    return 0;
}
