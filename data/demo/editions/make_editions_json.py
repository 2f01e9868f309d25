#!/usr/bin/env python3
"""Writes the JSON sources of the demo installed editions beside this script:
2001/{cheat,new}.json and 2002v2/{cheat,walk,konsole}.json (flat-file tables, minitable-tool make),
and 2004/hintfolio.json and 2007/hintfolio.json (the "cheat", "walk", "konsole" and "update" tables
of a container edition, vtbl-tool make).

The entries overlap the demo issue (../issue/*.json) so that an update visibly adds and refreshes
entries: some carry an issue title with an older date (refreshed), some with a newer date (kept),
some the title in another letter case (the issue's entry is added beside them), console twins
under another system (added), and entries of their own that the issue does not have. Every title
is made up, like the issue's. The output is deterministic; run the script again after changing it
and commit the JSON files it writes.
"""
import json
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
ISSUE = os.path.join(HERE, "..", "issue")
rng = random.Random(20080901)

OWN = ["Brassvale Odyssey", "Nimkel Harbour", "Ostwyn Trials", "Sunder Reach 2", "Vexmoor Keep",
       "Quillfen Rally", "Tarsol Depths", "Holloway Circuit", "Marrow Gambit", "Elderfen Skies",
       "Cobalt Frontier", "Dunmere Siege"]
SYSTEMS = ["Playstation 2", "PSP", "Wii", "Gamecube", "Nintendo DS"]


def load(name):
    with open(os.path.join(ISSUE, name), encoding="utf-8") as f:
        return json.load(f)["records"]


def schema(fields, key, records):
    return {"version": 4.0, "memo_block_size": 512, "fields": fields,
            "indexes": [{"name": "ByTitle", "fields": key, "options": ["primary"]}],
            "records": records}


def text_of(title):
    return f"Installed entry for {title}.\r\nTyped in by hand from an older issue."


def date_text(day):
    # The 2001 tables keep their dates as text, year-month-day.
    import datetime
    return (datetime.date(1899, 12, 30) + datetime.timedelta(days=day)).isoformat()


def swap_case(title):
    return title.swapcase() if rng.random() < 0.5 else title.upper()


def picks(records, count):
    return rng.sample(records, count)


S = lambda name, size: {"name": name, "type": "S", "size": size}
MARKS = [S("NoteFlag", 4), S("FileFlag", 4), S("Graphicflag", 4), {"name": "wieoft", "type": "I"}]


def edition_2001(pc):
    fields = [S("Titel", 101), {"name": "Text", "type": "M"}, S("Date", 31), S("Flag", 2)]
    chosen = picks(pc, 30)
    records = []
    for i, r in enumerate(chosen):
        if i < 12:  # older: the update refreshes them
            day, title = r["Date"] - rng.randint(30, 300), r["Titel"]
        elif i < 22:  # newer than the issue's: kept
            day, title = r["Date"] + rng.randint(1, 60), r["Titel"]
        else:  # the title in another letter case: the issue's entry is added beside it
            day, title = r["Date"] - 10, swap_case(r["Titel"])
        records.append({"Titel": title, "Text": text_of(title), "Date": date_text(day),
                        "Flag": rng.choice(["1", "2"])})
    for title in OWN:
        records.append({"Titel": title, "Text": text_of(title), "Date": date_text(39000),
                        "Flag": "1"})
    latest = [{"Titel": t, "Text": text_of(t)} for t in OWN[:6]]
    return {
        "cheat.json": schema(fields, ["Titel"], records),
        "new.json": schema([S("Titel", 101), {"name": "Text", "type": "M"}], ["Titel"], latest),
    }


def edition_2002v2(pc, walks, kons):
    cheat_fields = ([S("Titel", 101), {"name": "Text", "type": "M"}, {"name": "Date", "type": "D"},
                     {"name": "UDate", "type": "D"}, S("Flag", 2)] + MARKS +
                    [{"name": "FUDate", "type": "F"}, {"name": "FDate", "type": "F"},
                     {"name": "favorit", "type": "I"}, {"name": "rate", "type": "I"}])
    walk_fields = ([S("Titel", 101), {"name": "Text", "type": "M"}] + MARKS +
                   [{"name": "Date", "type": "D"}, {"name": "favorit", "type": "I"}])
    kons_fields = ([S("Titel", 101), {"name": "Text", "type": "M"}, S("System", 31), S("art", 21),
                    {"name": "Date", "type": "D"}, {"name": "UDate", "type": "D"},
                    {"name": "FUDate", "type": "F"}, {"name": "FDate", "type": "F"}] + MARKS +
                   [{"name": "rate", "type": "I"}, {"name": "favorit", "type": "I"}])

    def entry(title, day, extra=None):
        r = {"Titel": title, "Text": text_of(title), "Date": day, "Flag": "1", "NoteFlag": "No",
             "FileFlag": "No", "Graphicflag": "No", "wieoft": rng.randint(0, 9),
             "favorit": rng.randint(0, 1), "rate": rng.randint(0, 5), "FDate": day}
        if extra:
            r.update(extra)
        return r

    cheats = []
    for i, r in enumerate(picks(pc, 40)):
        if i < 15:
            cheats.append(entry(r["Titel"], r["Date"] - rng.randint(30, 300)))
        elif i < 22:  # never dated: any issue date refreshes it
            e = entry(r["Titel"], 0)
            del e["Date"], e["FDate"]
            cheats.append(e)
        elif i < 32:
            cheats.append(entry(r["Titel"], r["Date"] + rng.randint(1, 60)))
        else:
            cheats.append(entry(swap_case(r["Titel"]), r["Date"] - 10))
    cheats += [entry(t, 39000) for t in OWN]

    walk_records = []
    for i, r in enumerate(picks(walks, 14)):
        day = r["Date"] - rng.randint(30, 300) if i < 8 else r["Date"] + rng.randint(1, 60)
        e = entry(r["Titel"], day)
        walk_records.append({k: e[k] for k in ("Titel", "Text", "Date", "NoteFlag", "FileFlag",
                                              "Graphicflag", "wieoft", "favorit")})

    kons_records = []
    for i, r in enumerate(picks(kons, 40)):
        system, day = r["System"], r["Date"] - rng.randint(30, 300)
        if i >= 25:  # the same title under another system: the issue's entry is added
            system = rng.choice([s for s in SYSTEMS if s != r["System"]])
        elif i >= 15:
            day = r["Date"] + rng.randint(1, 60)
        e = entry(r["Titel"], day, {"System": system, "art": r["art"]})
        del e["Flag"]
        kons_records.append(e)
    for t in OWN[:5]:
        e = entry(t, 39000, {"System": rng.choice(SYSTEMS), "art": "Cheat"})
        del e["Flag"]
        kons_records.append(e)

    return {
        "cheat.json": schema(cheat_fields, ["Titel"], cheats),
        "walk.json": schema(walk_fields, ["Titel"], walk_records),
        "konsole.json": schema(kons_fields, ["Titel", "System"], kons_records),
    }


# The container editions' tables. Dates written as numbers are day numbers; "Datum" and
# "Datumup" are date-times.
def container_schema(upon_dates):
    def s(name, size):
        return {"name": name, "type": "string", "size": size}

    def n(name, kind):
        return {"name": name, "type": kind}

    entry = ([s("Titel", 100), n("Text", "memo"), n("ADate", "float"), n("UDate", "float")] +
             ([n("UponDate", "float"), n("AponDate", "float")] if upon_dates else []) +
             [n("Flag", "integer"), s("NoteFlag", 5), s("FileFlag", 5), s("FileFlag1", 5),
              s("Graphicflag", 5), n("wieoft", "integer"), n("favorit", "integer"),
              n("rate", "integer"), s("Seite", 30)])
    console = entry + [s("System", 30), s("art", 20), n("Datum", "datetime"),
                       n("Datumup", "datetime")]
    by_title = {"name": "ixTitel", "fields": ["Titel"]}
    by_title_system = {"name": "ixTitelSystem", "fields": ["Titel", "System"]}
    return {
        "cheat": (entry, [by_title]),
        "walk": (entry, [by_title]),
        "konsole": (console, [by_title, by_title_system]),
        "update": ([s("Issue", 50), s("Ok", 5)], []),
    }


def date_time_text(day):
    import datetime
    return (datetime.datetime(1899, 12, 30) + datetime.timedelta(days=day)).strftime(
        "%Y-%m-%dT%H:%M:%S.000")


def edition_container(pc, walks, kons, upon_dates, earlier_issues):
    def entry(title, day, upon=None):
        r = {"Titel": title, "Text": text_of(title), "ADate": day, "Flag": 1,
             "NoteFlag": "No", "FileFlag": "No", "FileFlag1": "No", "Graphicflag": "No",
             "wieoft": rng.randint(0, 9), "favorit": rng.randint(0, 1), "rate": rng.randint(0, 5),
             "Seite": str(rng.randint(1, 90))}
        if upon_dates:
            r["AponDate"] = upon if upon else day + 20
        return r

    cheats = []
    for i, r in enumerate(picks(pc, 40)):
        if i < 15:  # older: refreshed
            cheats.append(entry(r["Titel"], r["Date"] - rng.randint(30, 300)))
        elif i < 25:  # newer than the issue's: kept
            cheats.append(entry(r["Titel"], r["Date"] + rng.randint(1, 60)))
        elif i < 30:  # refreshed before from an issue as new as this one: kept
            e = entry(r["Titel"], r["Date"] - rng.randint(100, 300))
            e["UDate"] = r["Date"]
            cheats.append(e)
        else:  # another letter case: matched where the run ignores case, else added beside
            cheats.append(entry(swap_case(r["Titel"]), r["Date"] - 10))
    cheats += [entry(t, 39000) for t in OWN]

    walk_records = []
    for i, r in enumerate(picks(walks, 16)):
        day = r["Date"] - rng.randint(30, 300) if i < 10 else r["Date"] + rng.randint(1, 60)
        walk_records.append(entry(swap_case(r["Titel"]) if i in (0, 1) else r["Titel"], day))

    kons_records = []
    stored = {"Playstation": "Playstation 1", "X.Box 360": "XBox 360" if upon_dates else "X.Box 360"}
    mapped = [r for r in kons if r["System"] in stored]
    others = [r for r in kons if r["System"] not in stored]
    for i, r in enumerate(picks(mapped, 16) + picks(others, 24)):
        system = stored.get(r["System"], r["System"])
        day = r["Date"] - rng.randint(30, 300)
        if i % 5 == 3:
            day = r["Date"] + rng.randint(1, 60)
        if i >= 34:  # the same title under another system: the issue's entry is added
            system = rng.choice([x for x in SYSTEMS if x != system])
        e = entry(r["Titel"], day)
        e.update({"System": system, "art": r["art"], "Datum": date_time_text(day)})
        kons_records.append(e)
    for t in OWN[:5]:
        e = entry(t, 39000)
        e.update({"System": rng.choice(SYSTEMS), "art": "Cheat", "Datum": date_time_text(39000)})
        kons_records.append(e)

    records = {"cheat": cheats, "walk": walk_records, "konsole": kons_records,
               "update": [{"Issue": issue, "Ok": "Yes"} for issue in earlier_issues]}
    tables = []
    for name, (fields, indexes) in container_schema(upon_dates).items():
        tables.append({"name": name, "fields": fields, "indexes": indexes,
                       "records": records[name]})
    return {"hintfolio.json": {"tables": tables}}


def main():
    pc, walks, kons = load("News.json"), load("walks.json"), load("kons.json")
    editions = {"2001": edition_2001(pc), "2002v2": edition_2002v2(pc, walks, kons),
                "2004": edition_container(pc, walks, kons, False,
                                          ["Hintfolio 08/2008", "Hintfolio 09/2008"]),
                "2007": edition_container(pc, walks, kons, True, ["Hintfolio 09/2008"])}
    for folder, tables in editions.items():
        os.makedirs(os.path.join(HERE, folder), exist_ok=True)
        for name, content in tables.items():
            with open(os.path.join(HERE, folder, name), "w", encoding="utf-8") as f:
                json.dump(content, f, ensure_ascii=False, indent=1)
                f.write("\n")


if __name__ == "__main__":
    main()
