// The Worker's address and header rules, on their own (plain Node.js).

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { UNSATISFIABLE, etagListMatches, objectKeyOf, parseRange } from "../src/catalog.js";

describe("objectKeyOf", () => {
  const cases = [
    ["http://h/manifest.json", "manifest.json"],
    ["http://h/Night%20Walks/Caf%C3%A9%20Lights.flac", "Night Walks/Café Lights.flac"],
    ["http://h/My%20Song%20%231.mp3?x=1#y", "My Song #1.mp3"],
    ["http://h/a+b.mp3", "a+b.mp3"], // "+" is not a space in a path
    ["http://h/%2Fdouble.mp3", null],
    ["http://h//leading.mp3", "/leading.mp3"], // the player's encoding of a key that begins with "/"
    ["http://h/", ""],
    ["http://h", ""],
    ["http://h/a/../b", null],
    ["http://h/a/./b", null],
    ["http://h/%2e%2E/b", null],
    ["http://h/..", null],
    ["http://h/a%2Fb", null],
    ["http://h/a%00b", null],
    ["http://h/a%zz", null],
    ["http://h/%FF.mp3", null],
  ];
  for (const [url, key] of cases) {
    test(`${url} -> ${JSON.stringify(key)}`, () => assert.equal(objectKeyOf(url), key));
  }
});

describe("parseRange", () => {
  const cases = [
    ["bytes=0-0", 10, { offset: 0, length: 1 }],
    ["bytes=2-", 10, { offset: 2, length: 8 }],
    ["bytes=-3", 10, { offset: 7, length: 3 }],
    ["bytes=-30", 10, { offset: 0, length: 10 }],
    ["bytes=5-100", 10, { offset: 5, length: 5 }],
    ["BYTES = 1 - 2", 10, { offset: 1, length: 2 }],
    ["bytes=10-", 10, UNSATISFIABLE],
    ["bytes=-0", 10, UNSATISFIABLE],
    ["bytes=0-", 0, UNSATISFIABLE],
    ["bytes=-5", 0, UNSATISFIABLE],
    ["bytes=3-2", 10, null],
    ["bytes=-", 10, null],
    ["bytes=0-1,3-4", 10, null],
    ["bytes=a-b", 10, null],
    ["pages=0-1", 10, null],
  ];
  for (const [header, size, expected] of cases) {
    test(`${header} of ${size} bytes`, () => assert.deepEqual(parseRange(header, size), expected));
  }
});

describe("etagListMatches", () => {
  const cases = [
    ['"abc"', '"abc"', true],
    ['W/"abc"', '"abc"', true],
    ['"x", "abc"', '"abc"', true],
    ["*", '"abc"', true],
    ['"abcd"', '"abc"', false],
    ['"x","y"', '"abc"', false],
  ];
  for (const [header, etag, expected] of cases) {
    test(`${header} vs ${etag}`, () => assert.equal(etagListMatches(header, etag), expected));
  }
});
