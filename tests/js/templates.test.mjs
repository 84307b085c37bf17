// Templates and partials: fragments that are table rows, cells or options keep their
// markup.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { velarn } from './helpers.mjs';

test('a partial is parsed in the context its first start tag needs', () => {
  const cases = [
    ['<tr><td class="x">a</td></tr>', '<tr><td class="x" style="color: red">a</td></tr>'],
    ['<td class="x">a</td><td>b</td>', '<td class="x" style="color: red">a</td><td>b</td>'],
    ['<th class="x">a</th>', '<th class="x" style="color: red">a</th>'],
    ['<tbody><tr><td class="x">a</td></tr></tbody>', '<tbody><tr><td class="x" style="color: red">a</td></tr></tbody>'],
    ['<thead><tr><th>h</th></tr></thead><tfoot></tfoot>', '<thead><tr><th>h</th></tr></thead><tfoot></tfoot>'],
    ['<caption class="x">c</caption>', '<caption class="x" style="color: red">c</caption>'],
    ['<colgroup><col class="x"></colgroup>', '<colgroup><col class="x" style="color: red"></colgroup>'],
    ['<col class="x"><col>', '<col class="x" style="color: red"><col>'],
    ['<option class="x">o</option><optgroup label="g"><option>p</option></optgroup>',
      '<option class="x" style="color: red">o</option><optgroup label="g"><option>p</option></optgroup>'],
    ['<!-- row --> <TR><td class="x">a</td></TR>', '<!-- row --> <tr><td class="x" style="color: red">a</td></tr>'],
    // Anything else parses as body content, as before.
    ['<p class="x">a</p>', '<p class="x" style="color: red">a</p>'],
    ['<div><tr><td class="x">a</td></tr></div>', '<div>a</div>'],
  ];
  for (const [html, expected] of cases) assert.equal(velarn.inlineFragment(html, '.x{color:red}'), expected, html);
});
