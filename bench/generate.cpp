// Writes a seeded, reproducible hit file and the same hits as BED6, for the benchmark.
//
//   generate SHAPE HITS SEED HIT_FILE [BED_FILE]
//
// Shapes:
//   genome        24 chromosomes of human lengths and 300 small scaffolds; hits gathered around
//                 loci, a few to a few dozen per locus, overlapping and near each other, both
//                 strands, in the order a search tool would report them (by query, not position)
//   one-group     every hit on one sequence and strand, spread over 250 Mb
//   sequences     one million distinct sequences of a few hits each
//   orientations  ten thousand distinct orientations on the chromosomes
//   distinct-sequences     every hit on a sequence of its own (a draft assembly's contigs)
//   distinct-orientations  every hit on the chromosomes in an orientation of its own
// Names are unique ("q<query>_<hit>"), so that two reports can be matched hit by hit.
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct Sequence {
  std::string name;
  std::uint64_t length;
};

struct Record {
  std::uint32_t sequence;
  std::uint32_t orientation;
  std::uint64_t start;
  std::uint64_t end;
  std::uint32_t query;
  std::uint32_t value_kind_and_seed;
};

std::vector<Sequence> HumanGenome() {
  const std::uint64_t lengths[] = {248956422, 242193529, 198295559, 190214555, 181538259, 170805979,
                                   159345973, 145138636, 138394717, 133797422, 135086622, 133275309,
                                   114364328, 107043718, 101991189, 90338345,  83257441,  80373285,
                                   58617616,  64444167,  46709983,  50818468,  156040895, 57227415};
  std::vector<Sequence> genome;
  for (int i = 0; i < 24; ++i) {
    std::string name = "chr";
    name.append(i < 22 ? std::to_string(i + 1) : (i == 22 ? "X" : "Y"));
    genome.push_back({name, lengths[i]});
  }
  std::mt19937_64 random(99);
  for (int i = 0; i < 300; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "chrUn_KI270%03d_v1", 300 + i);
    genome.push_back({name, 2000 + random() % 200000});
  }
  return genome;
}

// A value as search tools print them: e-values, bit scores and fractions.
int WriteValue(char* out, std::uint32_t seed) {
  // splitmix64: a cheap stream of numbers from the record's seed.
  std::uint64_t state = seed;
  auto next = [&state]() -> unsigned {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return static_cast<unsigned>((z ^ (z >> 31)) >> 32);
  };
  switch (next() % 3) {
    case 0:
      if (next() % 10 == 0) return std::sprintf(out, "0");
      return std::sprintf(out, "%u.%ue-%u", 1 + next() % 9, next() % 10, 1 + next() % 180);
    case 1:
      return std::sprintf(out, "%u.%u", 20 + next() % 3000, next() % 10);
    default:
      return std::sprintf(out, "0.%03u", next() % 1000);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fputs("usage: generate SHAPE HITS SEED HIT_FILE [BED_FILE]\n", stderr);
    return 2;
  }
  const std::string shape = argv[1];
  const std::uint64_t count = std::strtoull(argv[2], nullptr, 10);
  std::mt19937_64 random(std::strtoull(argv[3], nullptr, 10));

  std::vector<Sequence> sequences;
  std::vector<std::string> orientations = {"+", "-"};
  if (shape == "genome" || shape == "orientations") {
    sequences = HumanGenome();
  } else if (shape == "one-group") {
    sequences = {{"chr1", 250000000}};
    orientations = {"+"};
  } else if (shape == "distinct-sequences" || shape == "distinct-orientations") {
    sequences = shape == "distinct-sequences" ? std::vector<Sequence>{} : HumanGenome();
    orientations = {"+"};
  } else if (shape == "sequences") {
    for (int i = 0; i < 1000000; ++i) {
      sequences.push_back({std::string("contig").append(std::to_string(i)), 20000});
    }
  } else {
    std::fprintf(stderr, "generate: unknown shape '%s'\n", shape.c_str());
    return 2;
  }
  if (shape == "orientations") {
    orientations.clear();
    for (int i = 0; i < 10000; ++i)
      orientations.push_back(std::string("o").append(std::to_string(i)));
  }

  std::vector<double> weights;
  for (const Sequence& s : sequences) weights.push_back(static_cast<double>(s.length));
  std::discrete_distribution<std::uint32_t> pick_sequence(weights.begin(), weights.end());

  std::vector<Record> records;
  records.reserve(count);
  while (shape.compare(0, 9, "distinct-") != 0 && records.size() < count) {
    const std::uint32_t sequence = pick_sequence(random);
    const std::uint64_t length = sequences[sequence].length;
    const std::uint64_t locus = random() % length;
    const std::uint64_t hits = 2 + random() % 40;
    const auto orientation = static_cast<std::uint32_t>(random() % orientations.size());
    for (std::uint64_t h = 0; h < hits && records.size() < count; ++h) {
      const std::uint64_t start = std::min(length - 1, locus + random() % 3000);
      const std::uint64_t end = std::min(length, start + 30 + random() % 1500);
      // Most hits of a locus share its strand; some lie on the other one.
      const auto strand = random() % 5 == 0
                              ? static_cast<std::uint32_t>(random() % orientations.size())
                              : orientation;
      records.push_back({sequence, strand, start, end,
                         static_cast<std::uint32_t>(random() % 2000000),
                         static_cast<std::uint32_t>(random())});
    }
  }
  // One hit per group: the group of hit i is named by the number i itself.
  const bool distinct_sequences = shape == "distinct-sequences";
  const bool distinct_orientations = shape == "distinct-orientations";
  if (distinct_sequences || distinct_orientations) {
    records.clear();
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t start = random() % 20000;
      records.push_back({distinct_sequences ? 0 : static_cast<std::uint32_t>(random() % 24), 0,
                         start, start + 30 + random() % 1500,
                         static_cast<std::uint32_t>(random() % 2000000),
                         static_cast<std::uint32_t>(i)});
    }
  }
  // Search output comes query by query, so positions arrive in no useful order.
  std::shuffle(records.begin(), records.end(), random);

  FILE* hit_file = std::fopen(argv[4], "w");
  FILE* bed_file = argc > 5 ? std::fopen(argv[5], "w") : nullptr;
  if (hit_file == nullptr || (argc > 5 && bed_file == nullptr)) {
    std::perror("generate");
    return 2;
  }
  std::setvbuf(hit_file, nullptr, _IOFBF, 1 << 20);
  if (bed_file != nullptr) std::setvbuf(bed_file, nullptr, _IOFBF, 1 << 20);
  for (std::uint64_t i = 0; i < records.size(); ++i) {
    const Record& r = records[i];
    char value[32];
    WriteValue(value, r.value_kind_and_seed);
    // Distinct names come from the record's own number, which the shuffle carried along.
    char own[32];
    std::snprintf(own, sizeof own, "%s%u", distinct_sequences ? "ctg" : "o", r.value_kind_and_seed);
    const char* seq = distinct_sequences ? own : sequences[r.sequence].name.c_str();
    const char* strand = distinct_orientations ? own : orientations[r.orientation].c_str();
    std::fprintf(hit_file, "q%u_%" PRIu64 "\t%s\t%s\t%" PRIu64 "\t%" PRIu64 "\t%s\n", r.query, i,
                 seq, strand, r.start, r.end, value);
    if (bed_file != nullptr) {
      std::fprintf(bed_file, "%s\t%" PRIu64 "\t%" PRIu64 "\tq%u_%" PRIu64 "\t%s\t%s\n", seq,
                   r.start, r.end, r.query, i, value, strand);
    }
  }
  if (std::fclose(hit_file) != 0 || (bed_file != nullptr && std::fclose(bed_file) != 0)) {
    std::perror("generate");
    return 2;
  }
  return 0;
}
