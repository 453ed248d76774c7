#include "gnu_long_options.hpp"

#include <array>

#include "command_words.hpp"

namespace tivra_classifier::classifier::words {

namespace {

// One program's options as getopt_long reads them: `names` are the
// programs that read them so (the GNU names of other systems among them),
// `value_letters` the short options that take a value (the rest of their
// cluster or the next word), and `long_options` each long option blank
// after blank, "=" after one that takes a value (after "=" or in the next
// word) and "?" after one whose value may only follow "=". `permutes`: its
// options may follow its operands, up to "--"; otherwise the first operand
// ends them (the runners, whose operands are a command).
struct LongOptionTable {
  std::string_view names;
  bool permutes;
  std::string_view value_letters;
  std::string_view long_options;
};

constexpr std::array<LongOptionTable, 27> kLongOptionTables{{
    {"rm grm", true, "",
     "force interactive? one-file-system no-preserve-root preserve-root? recursive dir verbose help version"},
    {"cp gcp", true, "St",
     "archive attributes-only backup? copy-contents debug dereference force interactive link no-clobber "
     "no-dereference no-preserve= no-target-directory one-file-system parents preserve? recursive reflink? "
     "remove-destination sparse= strip-trailing-slashes suffix= symbolic-link target-directory= update? verbose "
     "context? keep-directory-symlink help version"},
    {"mv gmv", true, "St",
     "backup? debug exchange force interactive no-clobber no-copy strip-trailing-slashes suffix= "
     "target-directory= no-target-directory update? verbose context help version"},
    {"ln gln", true, "St",
     "backup? directory force interactive logical no-dereference physical relative symbolic suffix= "
     "target-directory= no-target-directory verbose help version"},
    {"install ginstall", true, "gmoSt",
     "backup? compare directory group= mode= owner= preserve-timestamps preserve-context context? strip "
     "strip-program= suffix= target-directory= no-target-directory verbose debug help version"},
    {"tee gtee", true, "", "append ignore-interrupts output-error? help version"},
    {"touch gtouch", true, "dtr", "no-create date= no-dereference reference= time= help version"},
    {"mkdir gmkdir", true, "m", "mode= parents verbose context? help version"},
    {"shred gshred", true, "nus", "force iterations= random-source= remove? size= exact verbose zero help version"},
    {"truncate gtruncate", true, "rs", "no-create io-blocks reference= size= help version"},
    {"chmod gchmod", true, "", "changes silent quiet verbose no-preserve-root preserve-root reference= recursive help version"},
    {"chown gchown chgrp gchgrp", true, "",
     "changes dereference no-dereference from= no-preserve-root preserve-root quiet silent reference= recursive "
     "verbose help version"},
    {"sed gsed", true, "efl",
     "expression= file= follow-symlinks in-place? line-length= null-data zero-terminated posix quiet silent "
     "regexp-extended separate sandbox unbuffered debug binary help version"},
    {"sort gsort", true, "kotST",
     "ignore-leading-blanks dictionary-order ignore-case general-numeric-sort ignore-nonprinting month-sort "
     "human-numeric-sort numeric-sort random-sort random-source= reverse sort= version-sort batch-size= check? "
     "compress-program= debug files0-from= key= merge output= stable buffer-size= field-separator= "
     "temporary-directory= unique parallel= zero-terminated help version"},
    {"tar gtar", true, "bCfFgHIKLNTVX",
     "absolute-names after-date= anchored append atime-preserve? auto-compress backup? block-number "
     "blocking-factor= bzip2 catenate check-device checkpoint? checkpoint-action= check-links compare compress "
     "concatenate create delay-directory-restore delete dereference diff directory= exclude= exclude-backups "
     "exclude-caches exclude-from= exclude-tag= exclude-vcs extract file= files-from= force-local format= get "
     "group= group-map= gunzip gzip hard-dereference ignore-case ignore-command-error ignore-failed-read "
     "ignore-zeros incremental index-file= info-script= interactive keep-directory-symlink keep-newer-files "
     "keep-old-files label= level= list listed-incremental= lzip lzma lzop mode= mtime= multi-volume "
     "new-volume-script= newer= newer-mtime= no-recursion no-same-owner no-same-permissions null "
     "numeric-owner occurrence? one-file-system one-top-level? overwrite overwrite-dir owner= owner-map= "
     "pax-option= posix preserve preserve-order preserve-permissions quoting-style= read-full-records "
     "record-size= recursion recursive-unlink remove-files restrict rmt-command= rsh-command= same-order "
     "same-owner same-permissions seek show-defaults show-omitted-dirs show-transformed-names "
     "skip-old-files sparse sparse-version= starting-file= strip-components= suffix= tape-length= "
     "to-command= to-stdout totals? transform= uncompress ungzip unlink-first update use-compress-program= "
     "utc verbose verify volno-file= warning= wildcards xform= xz zstd help usage version"},
    {"env genv", false, "aCSu",
     "argv0= block-signal? chdir= debug default-signal? ignore-environment ignore-signal? list-signal-handling "
     "null split-string= unset= help version"},
    {"xargs gxargs", false, "adEILnPs",
     "arg-file= delimiter= eof? exit interactive max-args= max-chars= max-lines? max-procs= no-run-if-empty "
     "null open-tty process-slot-var= replace? show-limits verbose help version"},
    {"timeout gtimeout", false, "ks", "foreground kill-after= preserve-status signal= verbose help version"},
    {"nice gnice", false, "n", "adjustment= help version"},
    {"stdbuf gstdbuf", false, "eio", "error= input= output= help version"},
    {"chroot gchroot", false, "", "groups= userspec= skip-chdir help version"},
    {"setsid", false, "", "ctty fork wait help version"},
    {"nohup gnohup", false, "", "help version"},
    {"sudo", false, "CDghpRrTtUu",
     "askpass background bell chdir= chroot= close-from= command-timeout= edit group= help host= list login "
     "non-interactive other-user= preserve-env? preserve-groups prompt= remove-timestamp reset-timestamp role= "
     "set-home shell stdin type= user= validate version"},
    {"su runuser", false, "cgGsuw",
     "command= session-command= fast group= supp-group= login preserve-environment pty shell= user= "
     "whitelist-environment= help version"},
    // flock's "-c"/"--command" is a word after its lock file, taken only as written.
    {"flock", false, "wE",
     "shared exclusive unlock nonblock timeout= wait= conflict-exit-code= close no-fork verbose fcntl help version"},
    {"script", false, "cEIOBTmo",
     "append command= echo= log-in= log-out= log-io= log-timing= logging-format= output-limit= return flush "
     "force quiet timing? help version"},
}};

bool holds_name(std::string_view names, std::string_view name) {
  for (std::size_t from = 0; from < names.size();) {
    const std::size_t blank = std::min(names.find(' ', from), names.size());
    if (names.substr(from, blank - from) == name) return true;
    from = blank + 1;
  }
  return false;
}

const LongOptionTable* long_option_table(std::string_view program) {
  for (const LongOptionTable& table : kLongOptionTables) {
    if (holds_name(table.names, program)) return &table;
  }
  return nullptr;
}

struct LongOptionFound {
  std::string_view name;
  // It takes the next word as its value when given none with "=".
  bool value_in_next_word = false;
};

// The long option a name (without its "--" and value) stands for in the
// table: the one it names, else the only one it begins.
std::optional<LongOptionFound> long_option_in(const LongOptionTable& table, std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::optional<LongOptionFound> found;
  std::size_t matches = 0;
  const std::string_view options = table.long_options;
  for (std::size_t from = 0; from < options.size();) {
    const std::size_t blank = std::min(options.find(' ', from), options.size());
    std::string_view option = options.substr(from, blank - from);
    from = blank + 1;
    const bool required = option.ends_with('=');
    if (required || option.ends_with('?')) option.remove_suffix(1);
    if (option == name) return LongOptionFound{option, required};
    if (option.starts_with(name)) {
      ++matches;
      found = LongOptionFound{option, required};
    }
  }
  return matches == 1 ? found : std::nullopt;
}

}  // namespace

std::optional<bool> option_takes_next_word(std::string_view program, std::string_view o) {
  const LongOptionTable* table = long_option_table(program);
  if (table == nullptr) return std::nullopt;
  if (o.size() < 2 || !o.starts_with("-")) return false;
  if (o.starts_with("--")) {
    if (o.find('=') != std::string_view::npos) return false;
    // An abbreviation several options share is read as taking a value
    // when any of them does: the program refuses it either way.
    const std::string_view name = o.substr(2);
    if (const auto found = long_option_in(*table, name)) return found->value_in_next_word;
    bool any = false;
    const std::string_view options = table->long_options;
    for (std::size_t from = 0; from < options.size();) {
      const std::size_t blank = std::min(options.find(' ', from), options.size());
      const std::string_view option = options.substr(from, blank - from);
      from = blank + 1;
      any = any || (option.ends_with('=') && !name.empty() && option.starts_with(name));
    }
    return any;
  }
  for (std::size_t letter = 1; letter < o.size(); ++letter) {
    if (table->value_letters.find(o[letter]) != std::string_view::npos) return letter + 1 == o.size();
  }
  return false;
}

std::optional<std::string_view> full_long_option(std::string_view program, std::string_view word) {
  const LongOptionTable* table = long_option_table(program);
  if (table == nullptr || !word.starts_with("--") || word.size() < 3) return std::nullopt;
  const std::string_view name = word.substr(2, word.find('=') == std::string_view::npos ? std::string_view::npos
                                                                                         : word.find('=') - 2);
  const auto found = long_option_in(*table, name);
  return found ? std::optional<std::string_view>(found->name) : std::nullopt;
}

bool write_long_options_in_full(std::vector<std::string>& w, const std::vector<std::size_t>& chain) {
  bool changed = false;
  for (std::size_t c = 0; c < chain.size(); ++c) {
    const std::size_t at = chain[c];
    if (at >= w.size()) break;
    const LongOptionTable* table = long_option_table(program_name(command_word(w[at])));
    if (table == nullptr) continue;
    const std::size_t end = c + 1 < chain.size() ? std::min(chain[c + 1], w.size()) : w.size();
    for (std::size_t k = at + 1; k < end; ++k) {
      const std::string_view o = w[k];
      if (o == "--") break;
      if (!o.starts_with("-") || o == "-") {
        if (!table->permutes) break;
        continue;
      }
      if (o.starts_with("--")) {
        const auto eq = o.find('=');
        const std::string_view name = o.substr(2, eq == std::string_view::npos ? std::string_view::npos : eq - 2);
        const auto found = long_option_in(*table, name);
        if (!found) continue;
        if (found->name != name) {
          std::string full = "--" + std::string(found->name);
          if (eq != std::string_view::npos) full += o.substr(eq);
          w[k] = std::move(full);
          changed = true;
        }
        if (found->value_in_next_word && eq == std::string_view::npos) ++k;
        continue;
      }
      for (std::size_t letter = 1; letter < o.size(); ++letter) {
        if (table->value_letters.find(o[letter]) == std::string_view::npos) continue;
        if (letter + 1 == o.size()) ++k;
        break;
      }
    }
  }
  return changed;
}

}  // namespace tivra_classifier::classifier::words
