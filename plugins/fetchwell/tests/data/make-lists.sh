#!/bin/sh
# Regenerates the committed download lists (seeds of the fuzz target and inputs
# of the core tests). Archives that are not at hand carry their size after "@".
set -eu
here=$(cd "$(dirname "$0")" && pwd)
gen="/usr/bin/python3 $here/make-download-list.py"
out=$here/lists

$gen --out "$out/full.xml" --sale-model "VLM-5400 Série" \
  "driver|Print Driver|V3.10|Printer Driver.zip@2621440|10.5,10.6,10.7" \
  "driver|Print Driver|V3.09|Printer Driver old.zip@2600000|10.4,10.5" \
  "driver|Scan Driver|V1.02:30|Scanner Driver.zip@1048576|10.5,10.6" \
  "driver|Print Driver|V2.00|Printer Driver Win.zip@3000000|XP,Vista|Windows" \
  "application|Orvanta|V1.05|Orvanta.zip@524288|10.5,10.6" \
  "application|Pellucid|V4.1|Pellucid.zip@7340032|10.6,10.7" \
  "application|PC fax Utility|V2.0.3|Ledgerine.zip@900000|10.6|MAC" \
  "application|Scrivane|V1.9|Scrivane.zip@123456|10.6" \
  "application|Scrivane|V1.10|Scrivane new.zip@123999|10.6" \
  "application|Manual|V1.0|Manual.zip@1000|10.6" \
  "application|Orvanta|V0.9|Orvanta legacy.zip@1000|NA" \
  "application|Pellucid|V1.0|Pellucid 913.zip@1000|10.6|Mac|913"
$gen --out "$out/single-driver.xml" --sale-model "VLM-1100" \
  "driver|Print Driver|V1.00|Printer Driver.zip@1234567|10.6,10.7"
$gen --out "$out/no-mac.xml" --sale-model "VLM-1100" \
  "driver|Print Driver|V1.00|Printer Driver.zip@1234567|XP|Windows" \
  "application|Orvanta|V1.00|Orvanta.zip@1000|10.2,10.3,10.4"
$gen --out "$out/latin1.xml" --sale-model "VLM-5400 Série" --encoding latin-1 --no-declaration \
  "driver|Print Driver|V3.10|Pilote Imprimante.zip@2621440|10.6"
