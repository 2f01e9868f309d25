#!/usr/bin/env python3
"""Writes the JSON sources of the demo issue (News.json, walks.json, kons.json) beside this script.

Every game, company and person in the demo issue is made up: titles are built from invented
syllables, so that no entry names a real product. The output is deterministic; run the script
again after changing it and commit the JSON files it writes.
"""
import json
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
rng = random.Random(20081001)

SYLLABLES = ["vel", "dra", "quor", "zen", "mib", "tor", "kas", "lun", "yre", "pho", "grax",
             "ost", "nim", "bel", "vax", "ru", "sha", "kel", "dorn", "ix", "mor", "tae", "ulm",
             "fen", "kry", "sol", "bra", "zil", "oth", "wyn"]
NOUNS = ["Tunnels", "Rally", "Keep", "Odyssey", "Tactics", "Racer", "Legends", "Frontier",
         "Chronicles", "Arena", "Outpost", "Expedition", "Siege", "Circuit", "Harbour", "Dynasty",
         "Skies", "Depths", "Uprising", "Gambit", "Drift", "Colony", "Vanguard", "Trials"]
SUFFIXES = ["", "", "", "", " 2", " 3", " II", " Gold", " Deluxe", ": Reloaded",
            " - The Lost Isles", " Ep. 4", " Anniversary"]
ADJ = ["hidden", "golden", "rusty", "ancient", "frozen", "burning", "silent", "crooked",
       "shimmering", "forgotten"]
PLACES = ["the old mill", "the harbour gate", "the crystal bridge", "the northern tower",
          "the sunken temple", "the market square", "the sewer entrance", "the mountain pass",
          "the abandoned mine", "the royal archive"]
ITEMS = ["lantern", "brass key", "map fragment", "rune stone", "crowbar", "signal flare",
         "medallion", "rope", "coil of wire", "healing herb"]
FOES = ["sentry drone", "cave troll", "bandit captain", "rogue mech", "swamp witch",
        "ice wyrm", "clockwork knight", "shadow hound"]
# Texts of the code page beyond ASCII, so that the demo shows umlauts, sharp s and the euro sign.
EXTRAS = ["Tipp: Den Schl\u00fcssel erst nach dem Gespr\u00e4ch mit dem W\u00e4chter nehmen.",
          "Bonus: 1.000 \u20ac Startkapital im H\u00e4ndlermen\u00fc.",
          "Hinweis: Die Stra\u00dfe nach S\u00fcden f\u00fchrt zum Gro\u00dfen Tor.",
          "Note: the caf\u00e9 sells a \u00bbsecret\u00ab drink for 5 \u20ac."]
SYSTEMS = ["Playstation", "Playstation 2", "PSP", "X.Box", "X.Box 360", "Gamecube", "Wii",
           "Nintendo DS", "Gameboy Advance"]
ISSUE_DAY = 39722  # 1 October 2008, in days since 30 December 1899


def word():
    n = rng.choice([2, 2, 3])
    return "".join(rng.choice(SYLLABLES) for _ in range(n)).capitalize()


def unique_titles(count):
    seen = set()
    titles = []
    while len(titles) < count:
        t = f"{word()} {rng.choice(NOUNS)}{rng.choice(SUFFIXES)}"
        if rng.random() < 0.25:
            t = f"{word()} {word()} {rng.choice(NOUNS)}"
        if t.upper() not in seen:
            seen.add(t.upper())
            titles.append(t)
    return titles


def code():
    return "".join(rng.choice("ABCDEFGHJKLMNPQRSTUVWXYZ23456789") for _ in range(rng.randint(5, 9)))


def cheat_text():
    lines = [rng.choice(["Enter the following codes in the console (press ~):",
                         "Type these codes during the game:",
                         "At the title screen enter:",
                         "Pause the game and type:"]), ""]
    for _ in range(rng.randint(2, 7)):
        effect = rng.choice(["God mode", "All weapons", "Infinite ammo", "99 lives", "Skip level",
                             "Full health", "Unlock all tracks", "No clipping", "Max money",
                             "Slow motion"])
        lines.append(f"  {code():<10} - {effect}")
    if rng.random() < 0.15:
        lines += ["", rng.choice(EXTRAS)]
    if rng.random() < 0.3:
        lines += ["", f"Hint: the {rng.choice(ADJ)} {rng.choice(ITEMS)} near "
                      f"{rng.choice(PLACES)} opens a bonus area."]
    return "\r\n".join(lines)


def console_text(system):
    buttons = {"Playstation": "X O [] /\\ L1 R1", "Playstation 2": "X O [] /\\ L2 R2",
               "PSP": "X O [] /\\ L R", "X.Box": "A B X Y Black White",
               "X.Box 360": "A B X Y LB RB", "Gamecube": "A B X Y Z L R",
               "Wii": "A B 1 2 C Z", "Nintendo DS": "A B X Y L R",
               "Gameboy Advance": "A B L R Select Start"}[system].split()
    lines = [f"{system}: press during the pause screen:", ""]
    for _ in range(rng.randint(2, 5)):
        combo = ", ".join(rng.choice(buttons) for _ in range(rng.randint(4, 8)))
        effect = rng.choice(["all levels", "invincibility", "big heads", "extra costumes",
                             "hard mode", "all cars", "infinite time", "debug menu"])
        lines.append(f"  {combo}  -> {effect}")
    if rng.random() < 0.1:
        lines += ["", rng.choice(EXTRAS)]
    return "\r\n".join(lines)


def paragraph(sentences):
    out = []
    for _ in range(sentences):
        out.append(rng.choice([
            f"Walk to {rng.choice(PLACES)} and pick up the {rng.choice(ADJ)} {rng.choice(ITEMS)}.",
            f"The {rng.choice(FOES)} guards the way; wait until it turns and slip past on the left.",
            f"Use the {rng.choice(ITEMS)} on the {rng.choice(ADJ)} door to open it.",
            f"Save your game here: the next part near {rng.choice(PLACES)} is hard.",
            f"Talk to the keeper twice; the second time he gives you the {rng.choice(ITEMS)}.",
            f"Defeat the {rng.choice(FOES)} by striking when its shield flickers.",
            f"Climb the ladder behind {rng.choice(PLACES)} and follow the {rng.choice(ADJ)} lights.",
            f"Do not forget the {rng.choice(ITEMS)}: you need it much later in the game.",
        ]))
    return " ".join(out)


def walk_text(title):
    parts = [f"Complete walkthrough for {title}", "=" * min(60, len(title) + 25), ""]
    for chapter in range(1, rng.randint(5, 11)):
        parts.append(f"Chapter {chapter}: The {rng.choice(ADJ).capitalize()} "
                     f"{rng.choice(ITEMS).title()}")
        parts.append("")
        for _ in range(rng.randint(2, 4)):
            parts.append(paragraph(rng.randint(3, 7)))
            parts.append("")
    if rng.random() < 0.3:
        parts.append(rng.choice(EXTRAS))
    parts.append("Written for the Hintfolio issue by the editors.")
    return "\r\n".join(parts)


def schema(fields, indexes, records):
    return {"version": 4.0, "memo_block_size": 512, "fields": fields, "indexes": indexes,
            "records": records}


COMMON = [{"name": "Titel", "type": "S", "size": 101}, {"name": "Text", "type": "M"},
          {"name": "Date", "type": "D"}, {"name": "Seite", "type": "S", "size": 31}]


def main():
    pc = []
    for i, t in enumerate(unique_titles(420)):
        pc.append({"Titel": t, "Text": cheat_text(), "Date": ISSUE_DAY - rng.randint(0, 400),
                   "Seite": str(1 + i // 12)})
    walks = []
    for i, t in enumerate(unique_titles(70)):
        walks.append({"Titel": t, "Text": walk_text(t), "Date": ISSUE_DAY - rng.randint(0, 400),
                      "Seite": str(40 + i)})
    kons = []
    seen = set()
    for i, t in enumerate(unique_titles(330)):
        system = rng.choice(SYSTEMS)
        if (t.upper(), system) in seen:
            continue
        seen.add((t.upper(), system))
        kons.append({"Titel": t, "Text": console_text(system),
                     "Date": ISSUE_DAY - rng.randint(0, 400), "Seite": str(110 + i // 10),
                     "System": system, "art": rng.choice(["Cheat", "Code", "Tipp", "Unlock"])})
    by_title = [{"name": "ByTitle", "fields": ["Titel"], "options": ["primary", "caseinsensitive"]}]
    tables = {
        "News.json": schema(COMMON, by_title, pc),
        "walks.json": schema(COMMON, by_title, walks),
        "kons.json": schema(COMMON + [{"name": "System", "type": "S", "size": 31},
                                      {"name": "art", "type": "S", "size": 21}],
                            [{"name": "ByTitle", "fields": ["Titel", "System"],
                              "options": ["primary", "caseinsensitive"]}], kons),
    }
    for name, content in tables.items():
        with open(os.path.join(HERE, name), "w", encoding="utf-8") as f:
            json.dump(content, f, ensure_ascii=False, indent=1)
            f.write("\n")


if __name__ == "__main__":
    main()
