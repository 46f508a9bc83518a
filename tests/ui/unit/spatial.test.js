'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadScripts} = require('../lib/load');

const {spatial} = loadScripts('js/spatial.js');

// Boxes of size 0 whose centre is the given point.
const at = (x, y) => ({left: x, top: y, width: 0, height: 0});

test('pickNext chooses by distance ahead plus twice the sideways offset', async (t) => {
  const cases = [
    {
      name: 'equal scores: the earlier one in document order',
      rects: [at(100, 100), at(100, 200), at(130, 140)],
      dir: 'down',
      want: 1
    },
    {name: 'equal scores, other order', rects: [at(100, 100), at(130, 140), at(100, 200)], dir: 'down', want: 1},
    {name: 'a higher score loses', rects: [at(100, 100), at(100, 200), at(140, 140)], dir: 'down', want: 1}, {
      name: 'straight below beats nearer far to the side',
      rects: [at(0, 0), at(300, 20), at(0, 200)],
      dir: 'down',
      want: 2
    },
    {name: '0.5 px ahead is skipped', rects: [at(100, 100), at(100, 100.5)], dir: 'down', want: -1},
    {name: '0.6 px ahead may be chosen', rects: [at(100, 100), at(100, 100.6)], dir: 'down', want: 1},
    {name: 'behind is never chosen', rects: [at(100, 100), at(100, 50)], dir: 'down', want: -1},
    {name: 'up', rects: [at(100, 100), at(100, 200), at(100, 50)], dir: 'up', want: 2},
    {name: 'right', rects: [at(100, 100), at(50, 100), at(180, 110)], dir: 'right', want: 2},
    {name: 'left', rects: [at(100, 100), at(50, 100), at(180, 110)], dir: 'left', want: 1},
    {name: 'unknown direction', rects: [at(0, 0), at(0, 10)], dir: 'sideways', want: -1},
    {name: 'origin outside the list', rects: [at(0, 0), at(0, 10)], dir: 'down', from: 5, want: -1}, {
      name: 'real boxes use their centres',
      rects: [
        {left: 0, top: 0, width: 100, height: 40}, {left: 80, top: 60, width: 40, height: 40},
        {left: 0, top: 50, width: 100, height: 40}
      ],
      dir: 'down',
      want: 2
    }
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      assert.equal(spatial.pickNext(c.rects, c.from === undefined ? 0 : c.from, c.dir), c.want);
    });
  }
});

test('centreOf is the middle of the box', () => {
  const c = spatial.centreOf({left: 10, top: 20, width: 30, height: 40});
  assert.equal(c.x, 25);
  assert.equal(c.y, 40);
});
