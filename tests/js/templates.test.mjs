// Templates and partials: code blocks of template languages pass through byte for
// byte wherever they stand (codeBlocks), and fragments that are table rows, cells or
// options keep their markup.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, relative } from 'node:path';
import { pathToFileURL } from 'node:url';
import { velarn, root, assertFails } from './helpers.mjs';
import { corpusDir, corpusFiles } from './corpus.mjs';

const require = createRequire(import.meta.url);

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

test('a partial inlined with its kept style rules in front reads back the same', () => {
  // The kept "<style>" goes first; read again, the output must keep the partial's
  // table or select markup (it picks the context the partial itself picked).
  const css = '.x{color:red} @media (max-width:600px){.x{color:blue}}';
  const cases = [
    '<tr><td class="x">a</td></tr><tr><td>b</td></tr>',
    '<td class="x">a</td><th>b</th>',
    '<tbody><tr><td class="x">a</td></tr></tbody><tfoot><tr><td>f</td></tr></tfoot>',
    '<caption class="x">c</caption>',
    '<colgroup><col class="x"></colgroup>',
    '<option class="x">o</option><optgroup label="g"><option>p</option></optgroup>',
    '<p class="x">a</p>',
  ];
  for (const options of [{ keepAtRules: true }, { keepAtRules: true, codeBlocks: ['handlebars'] }]) {
    for (const html of cases) {
      const out = velarn.inlineFragment(html, css, options);
      assert.ok(out.startsWith('<style>@media'), out);
      assert.equal(velarn.inlineFragment(out, '', options), out, html);
    }
  }
  // A col after the style: read in the table context, it gets the column group every
  // col has in a table.
  const col = velarn.inlineFragment('<col class="x">', css, { keepAtRules: true });
  assert.equal(col, '<style>@media (max-width:600px){.x{color:blue}} </style><col class="x" style="color: red">');
  assert.equal(velarn.inlineFragment(col, '', { keepAtRules: true }),
    '<style>@media (max-width:600px){.x{color:blue}} </style><colgroup><col class="x" style="color: red"></colgroup>');
  // Template rows after kept rules.
  const rows = velarn.inlineFragment('{{#each r}}<tr><td class="x">{{n}}</td></tr>{{/each}}', css,
    { keepAtRules: true, codeBlocks: ['handlebars'] });
  assert.equal(rows, '<style>@media (max-width:600px){.x{color:blue}} </style>{{#each r}}<tr><td class="x" style="color: red">{{n}}</td></tr>{{/each}}');
  assert.equal(velarn.inlineFragment(rows, '', { keepAtRules: true, codeBlocks: ['handlebars'] }), rows);
});

// The same shapes in each template language: text, a loop around table rows, a
// conditional around a cell, an attribute value, attributes inside a conditional, a
// style attribute and a loop around list items.
const positions = [
  ["handlebars", "<p class=\"x\">Hi {{name}} & co</p>", "<p class=\"x\" style=\"padding: 1px\">Hi {{name}} &amp; co</p>"],
  ["handlebars", "<table>{{#each rows}}<tr><td class=\"x\">{{name}}</td></tr>{{/each}}</table>", "<table><tbody>{{#each rows}}<tr><td class=\"x\" style=\"padding: 1px\">{{name}}</td></tr>{{/each}}</tbody></table>"],
  ["handlebars", "<table><tr>{{#if wide}}<td class=\"x\">a</td>{{/if}}<td>b</td></tr></table>", "<table><tbody><tr>{{#if wide}}<td class=\"x\" style=\"padding: 1px\">a</td>{{/if}}<td>b</td></tr></tbody></table>"],
  ["handlebars", "<a href=\"https://x.test/{{name}}?a=1&amp;b=2\" class=\"x\">l</a>", "<a href=\"https://x.test/{{name}}?a=1&amp;b=2\" class=\"x\" style=\"padding: 1px\">l</a>"],
  ["handlebars", "<td {{#if wide}}width=\"600\"{{/if}} class=\"x\">a</td>", "<td {{#if wide}}width=\"600\"{{/if}} class=\"x\" style=\"padding: 1px\">a</td>"],
  ["handlebars", "<p style=\"color: {{name}}; margin: 0\" class=\"x\">a</p>", "<p style=\"padding: 1px;color: {{name}};margin: 0\" class=\"x\">a</p>"],
  ["handlebars", "<ul>{{#each rows}}<li class=\"x\">{{name}}</li>{{/each}}</ul>", "<ul>{{#each rows}}<li class=\"x\" style=\"padding: 1px\">{{name}}</li>{{/each}}</ul>"],
  ["jinja", "<p class=\"x\">Hi {{ r.name }} & co</p>", "<p class=\"x\" style=\"padding: 1px\">Hi {{ r.name }} &amp; co</p>"],
  ["jinja", "<table>{% for r in rows %}<tr><td class=\"x\">{{ r.name }}</td></tr>{% endfor %}</table>", "<table><tbody>{% for r in rows %}<tr><td class=\"x\" style=\"padding: 1px\">{{ r.name }}</td></tr>{% endfor %}</tbody></table>"],
  ["jinja", "<table><tr>{% if wide %}<td class=\"x\">a</td>{% endif %}<td>b</td></tr></table>", "<table><tbody><tr>{% if wide %}<td class=\"x\" style=\"padding: 1px\">a</td>{% endif %}<td>b</td></tr></tbody></table>"],
  ["jinja", "<a href=\"https://x.test/{{ r.name }}?a=1&amp;b=2\" class=\"x\">l</a>", "<a href=\"https://x.test/{{ r.name }}?a=1&amp;b=2\" class=\"x\" style=\"padding: 1px\">l</a>"],
  ["jinja", "<td {% if wide %}width=\"600\"{% endif %} class=\"x\">a</td>", "<td {% if wide %}width=\"600\"{% endif %} class=\"x\" style=\"padding: 1px\">a</td>"],
  ["jinja", "<p style=\"color: {{ r.name }}; margin: 0\" class=\"x\">a</p>", "<p style=\"padding: 1px;color: {{ r.name }};margin: 0\" class=\"x\">a</p>"],
  ["jinja", "<ul>{% for r in rows %}<li class=\"x\">{{ r.name }}</li>{% endfor %}</ul>", "<ul>{% for r in rows %}<li class=\"x\" style=\"padding: 1px\">{{ r.name }}</li>{% endfor %}</ul>"],
  ["ejs", "<p class=\"x\">Hi <%= r.name %> & co</p>", "<p class=\"x\" style=\"padding: 1px\">Hi <%= r.name %> &amp; co</p>"],
  ["ejs", "<table><% rows.forEach(function (r) { %><tr><td class=\"x\"><%= r.name %></td></tr><% }) %></table>", "<table><tbody><% rows.forEach(function (r) { %><tr><td class=\"x\" style=\"padding: 1px\"><%= r.name %></td></tr><% }) %></tbody></table>"],
  ["ejs", "<table><tr><% if (wide) { %><td class=\"x\">a</td><% } %><td>b</td></tr></table>", "<table><tbody><tr><% if (wide) { %><td class=\"x\" style=\"padding: 1px\">a</td><% } %><td>b</td></tr></tbody></table>"],
  ["ejs", "<a href=\"https://x.test/<%= r.name %>?a=1&amp;b=2\" class=\"x\">l</a>", "<a href=\"https://x.test/<%= r.name %>?a=1&amp;b=2\" class=\"x\" style=\"padding: 1px\">l</a>"],
  ["ejs", "<td <% if (wide) { %>width=\"600\"<% } %> class=\"x\">a</td>", "<td <% if (wide) { %>width=\"600\"<% } %> class=\"x\" style=\"padding: 1px\">a</td>"],
  ["ejs", "<p style=\"color: <%= r.name %>; margin: 0\" class=\"x\">a</p>", "<p style=\"padding: 1px;color: <%= r.name %>;margin: 0\" class=\"x\">a</p>"],
  ["ejs", "<ul><% rows.forEach(function (r) { %><li class=\"x\"><%= r.name %></li><% }) %></ul>", "<ul><% rows.forEach(function (r) { %><li class=\"x\" style=\"padding: 1px\"><%= r.name %></li><% }) %></ul>"],
  ["freemarker", "<p class=\"x\">Hi ${r.name} & co</p>", "<p class=\"x\" style=\"padding: 1px\">Hi ${r.name} &amp; co</p>"],
  ["freemarker", "<table><#list rows as r><tr><td class=\"x\">${r.name}</td></tr></#list></table>", "<table><tbody><#list rows as r><tr><td class=\"x\" style=\"padding: 1px\">${r.name}</td></tr></#list></tbody></table>"],
  ["freemarker", "<table><tr><#if wide><td class=\"x\">a</td></#if><td>b</td></tr></table>", "<table><tbody><tr><#if wide><td class=\"x\" style=\"padding: 1px\">a</td></#if><td>b</td></tr></tbody></table>"],
  ["freemarker", "<a href=\"https://x.test/${r.name}?a=1&amp;b=2\" class=\"x\">l</a>", "<a href=\"https://x.test/${r.name}?a=1&amp;b=2\" class=\"x\" style=\"padding: 1px\">l</a>"],
  ["freemarker", "<td <#if wide>width=\"600\"</#if> class=\"x\">a</td>", "<td <#if wide>width=\"600\"</#if> class=\"x\" style=\"padding: 1px\">a</td>"],
  ["freemarker", "<p style=\"color: ${r.name}; margin: 0\" class=\"x\">a</p>", "<p style=\"padding: 1px;color: ${r.name};margin: 0\" class=\"x\">a</p>"],
  ["freemarker", "<ul><#list rows as r><li class=\"x\">${r.name}</li></#list></ul>", "<ul><#list rows as r><li class=\"x\" style=\"padding: 1px\">${r.name}</li></#list></ul>"],
];

test('code blocks stay byte-exact in every position, for every preset', () => {
  for (const [preset, html, expected] of positions) {
    assert.equal(velarn.inlineFragment(html, '.x{padding:1px}', { codeBlocks: [preset] }), expected, `${preset}: ${html}`);
  }
});

test('without codeBlocks, or with an empty list, a template parses as a browser parses it', () => {
  for (const [, html] of positions) {
    const plain = velarn.inlineFragment(html, '.x{padding:1px}');
    assert.equal(velarn.inlineFragment(html, '.x{padding:1px}', { codeBlocks: [] }), plain, html);
    assert.equal(velarn.inlineFragment(html, '.x{padding:1px}', { codeBlocks: undefined }), plain, html);
  }
  assert.equal(
    velarn.inlineFragment('<table>{{#each rows}}<tr><td>a</td></tr>{{/each}}</table>', ''),
    '{{#each rows}}{{/each}}<table><tbody><tr><td>a</td></tr></tbody></table>',
  );
});

// Delimiters where HTML puts its own meaning: unterminated, in comments, scripts,
// raw text and RCDATA, in tag and attribute names, nested, between table parts.
const attacks = [
  // A tag that the input ends in while its blocks are skipped is kept as written (the
  // ordinary reading would end it at a quote inside a block).
  ["<a href=\"x <%= \"q\" %> y", "<a href=\"x <%= \"q\" %> y"],
  ["<div {{a}} class=x", "<div {{a}} class=x"],
  ["<p>{{unterminated <b>x</b> &amp; y</p>", "<p>{{unterminated <b>x</b> &amp; y</p>"],
  ["<p><% never closed <i>x</i></p>", "<p>&lt;% never closed <i>x</i></p>"],
  ["<!-- {{x}} --><p>{{y}}</p>", "<!-- {{x}} --><p>{{y}}</p>"],
  ["<!-- {{ \"-->\" }} --><p>z</p>", "<!-- {{ \"-->\" }} --><p>z</p>"],
  ["<script>var a = \"{{x}}\"; if (a < b) {}</script><p>{{y}}</p>", "<script>var a = \"{{x}}\"; if (a < b) {}</script><p>{{y}}</p>"],
  ["<script>var s = \"{{ \"</script>\" }}\";</script><p>after</p>", "<script>var s = \"{{ \"</script>\" }}\";</script><p>after</p>"],
  ["<style>.a{color:red}</style><p>{{ \"</style>\" }}</p>", "<p>{{ \"</style>\" }}</p>"],
  ["<title>{{t}} & <% u %></title>", "<title>{{t}} &amp; <% u %></title>"],
  ["<textarea>{{ a < b }}</textarea>", "<textarea>{{ a < b }}</textarea>"],
  ["<{{tag}} class=\"x\">a</{{tag}}>", "<{{tag}} class=\"x\">a</{{tag}}>"],
  ["<h{{level}} class=\"x\">t</h{{level}}>", "<h{{level}} class=\"x\">t</h{{level}}>"],
  ["<div data-{{key}}=\"v\" class=\"x\">a</div>", "<div data-{{key}}=\"v\" class=\"x\" style=\"color: red\">a</div>"],
  ["<p>{{ a {{ b }} c }}</p>", "<p>{{ a {{ b }} c }}</p>"],
  ["<p>{{{raw}}} {{!-- a }} b --}}</p>", "<p>{{{raw}}} {{!-- a }} b --}}</p>"],
  ["<p title=\"{{t \"q\"}}\" class='{{c}}'>x</p>", "<p title=\"{{t \"q\"}}\" class='{{c}}'>x</p>"],
  ["<a href={{url}} class=x>u</a>", "<a href={{url}} class=x style=\"color: red\">u</a>"],
  ["<img src=\"a.png\" {{attrs}}>", "<img src=\"a.png\" {{attrs}}>"],
  ["<table>{{#each rows}}<td>1</td>{{/each}}</table>", "<table><tbody><tr>{{#each rows}}<td>1</td>{{/each}}</tr></tbody></table>"],
  ["<table><caption>{{c}}</caption><colgroup>{{#each cols}}<col>{{/each}}</colgroup></table>", "<table><caption>{{c}}</caption><colgroup>{{#each cols}}<col>{{/each}}</colgroup></table>"],
  ["<select>{{#each o}}<option>{{o}}</option>{{/each}}</select>", "<select>{{#each o}}<option>{{o}}</option>{{/each}}</select>"],
  ["<table>x{{y}}z<tr><td>1</td></tr></table>", "xz<table>{{y}}<tbody><tr><td>1</td></tr></tbody></table>"],
  // Blocks stay in the table and in their order, also when the element between them
  // is foster-parented.
  ['<table>{{#if a}}<div>d</div>{{/if}}<tr><td>1</td></tr></table>', '<div>d</div><table>{{#if a}}<tbody>{{/if}}<tr><td>1</td></tr></tbody></table>'],
  ['<table>{{#if a}}<tr><td>x</td></tr>{{/if}}{{#if b}}<div>d</div>{{/if}}</table>',
    '<div>d</div><table><tbody>{{#if a}}<tr><td>x</td></tr>{{/if}}{{#if b}}{{/if}}</tbody></table>'],
  ["<svg><text>{{label}}</text></svg>", "<svg><text>{{label}}</text></svg>"],
  ["<p>a</p>{{x}}", "<p>a</p>{{x}}"],
];

test('code blocks against HTML: unterminated, in comments, raw text, tag names, nested, in table context', () => {
  for (const [html, expected] of attacks) {
    assert.equal(velarn.inlineFragment(html, '.x{color:red}', { codeBlocks: ['handlebars', 'ejs', 'jinja'] }), expected, html);
  }
});

test('a whole template document keeps its blocks around and inside html, head and body', () => {
  const html = "<!DOCTYPE html>{{#if x}}<html><head>{{> head}}<title>{{t}}</title></head><body>{{body}}</body></html>{{/if}}";
  assert.equal(velarn.inline(html, { codeBlocks: ['handlebars'] }), html);
});

test('code blocks in style elements and style attributes', () => {
  const doc = (css, body) => `<html><head><style>${css}</style></head><body>${body}</body></html>`;
  const out = (head, body) => `<html><head>${head}</head><body>${body}</body></html>`;
  const cases = [
    // A declaration whose value holds a block is inlined with the value as written.
    [doc('.btn { color: {{brand}}; margin: 0 }', '<a class="btn">x</a>'), {},
      out('', '<a class="btn" style="color: {{brand}};margin: 0">x</a>')],
    [doc('.a { color: {{ brand | default("red") }}; font-family: "A B" }', '<p class="a">x</p>'), {},
      out('', '<p class="a" style="color: {{ brand | default("red") }};font-family: \'A B\'">x</p>')],
    [doc('.a { color: {{a && b}} }', '<p class="a">x</p>'), {}, out('', '<p class="a" style="color: {{a && b}}">x</p>')],
    // Rules inside conditionals apply; the blocks between rules are kept with the
    // rules around them when at-rules are kept.
    [doc('{% if dark %} .a { color: red } {% endif %} .b { color: blue } @media (max-width: 600px) { .a { color: green } }',
      '<p class="a">x</p><p class="b">y</p>'), {},
      out('', '<p class="a" style="color: red">x</p><p class="b" style="color: blue">y</p>')],
    [doc('{% if dark %} .a { color: red } {% endif %} .b { color: blue } @media (max-width: 600px) { .a { color: green } }',
      '<p class="a">x</p><p class="b">y</p>'), { keepAtRules: true },
      out('<style>{% if dark %} .a { color: red } {% endif %} @media (max-width: 600px) { .a { color: green } } </style>',
        '<p class="a" style="color: red">x</p><p class="b" style="color: blue">y</p>')],
    [doc('<% if (dark) { %> .a { color: red } <% } %>', '<p class="a">x</p>'), { keepAtRules: true },
      out('<style><% if (dark) { %> .a { color: red } <% } %> </style>', '<p class="a" style="color: red">x</p>')],
    [doc('.a { <% if (x) { %>color: red;<% } %> margin: 0 }', '<p class="a">x</p>'), {},
      out('', '<p class="a" style="color: red;margin: 0">x</p>')],
    [doc('<#if dark>.a{color:red}</#if>', '<p class="a">x</p>'), {}, out('', '<p class="a" style="color: red">x</p>')],
    // "{{" in a CSS string with no end after it is text.
    [doc('.a { content: "{{"; color: red }', '<p class="a">x</p>'), {}, out('', '<p class="a" style="content: \'{{\';color: red">x</p>')],
    // Style attributes: a declaration holding a block is kept as written and merged
    // like an existing one.
    ['<p style="color: {{brand}}; margin: 0" class="a">x</p>', { extraCss: '.a{padding:0}' },
      out('', '<p style="padding: 0;color: {{brand}};margin: 0" class="a">x</p>')],
    ['<p style="color: {{c}}" class="a">x</p>', { extraCss: '.a{color:blue !important; padding: 1px}' },
      out('', '<p style="color: blue !important;padding: 1px" class="a">x</p>')],
    ['<p style="color: {{c}}" class="a">x</p>', { extraCss: '.a{color:blue; padding: 1px}' },
      out('', '<p style="padding: 1px;color: {{c}}" class="a">x</p>')],
    ['<p style="{% if x %}color: red;{% endif %} margin: 0" class="a">x</p>', { extraCss: '.a{padding:0}' },
      out('', '<p style="padding: 0;{% if x %}color: red;{% endif %} margin: 0" class="a">x</p>')],
    ['<p style="color: {{a && b}}" class="a">x</p>', { extraCss: '.a{padding:0}' },
      out('', '<p style="padding: 0;color: {{a && b}}" class="a">x</p>')],
    ['<p style="{{styles}}" class="a">x</p>', { extraCss: '.a{padding:0}', minifyCss: true },
      out('', '<p style="padding:0;{{styles}}" class="a">x</p>')],
    // A style attribute in apostrophes stays in apostrophes.
    ["<table><tr><td style='font: {{f}}' class=\"x\"></td></tr></table>", { extraCss: '.x{font-family:\"A B\"}' },
      out('', "<table><tbody><tr><td style='font-family: &#39;A B&#39;;font: {{f}}' class=\"x\"></td></tr></tbody></table>")],
    ['<p class="a" {{#if x}}style="color: red"{{/if}}>x</p>', { extraCss: '.a{padding:0}' },
      out('', '<p class="a" {{#if x}}style="padding: 0;color: red"{{/if}}>x</p>')],
    ['<img {{attrs}} />', { extraCss: 'img{border:0}' }, out('', '<img {{attrs}}  style="border: 0"/>')],
  ];
  for (const [html, options, expected] of cases) {
    assert.equal(velarn.inline(html, { codeBlocks: ['handlebars', 'jinja', 'ejs', 'freemarker'], ...options }), expected, html);
  }
});

// Blocks inside CSS, in each template language: E(x) writes text, IF/ELSE/END are
// statements (none for custom delimiters, which tell nothing of what a block does).
const cssDialects = [
  { kinds: ['handlebars'], E: (x) => `{{${x}}}`, IF: '{{#if a}}', ELSE: '{{else}}', END: '{{/if}}' },
  { kinds: ['handlebars'], E: (x) => `{{{${x}}}}`, IF: '{{~#if a}}', ELSE: '{{^}}', END: '{{/if~}}' },
  { kinds: ['jinja'], E: (x) => `{{ ${x} | default('1') }}`, IF: '{% if a %}', ELSE: '{% else %}', END: '{% endif %}' },
  { kinds: ['jinja'], E: (x) => `{{ .${x} }}`, IF: '{{ if .A }}', ELSE: '{{ else }}', END: '{{ end }}' },
  { kinds: ['ejs'], E: (x) => `<%= ${x} %>`, IF: '<% if (a) { %>', ELSE: '<% } else { %>', END: '<% } %>' },
  { kinds: ['ejs'], E: (x) => `<%- ${x} %>`, IF: '<%_ if (a) { _%>', ELSE: '<% } else { %>', END: '<% } %>' },
  { kinds: ['freemarker'], E: (x) => `\${${x}?c}`, IF: '<#if a>', ELSE: '<#else>', END: '</#if>' },
  { kinds: [{ start: '[[', end: ']]' }], E: (x) => `[[${x}]]` },
];

// [css, options, kept head style (or ''), the p's style attribute (or null: none)];
// the document's body is <p class="a" STYLE>x</p> with STYLE from `inline` when given.
const cssValueCases = [
  // Next to units, inside functions, in several places, with importance.
  [(d) => `.a{width:${d.E('w')}px;color:red}`, {}, '', (d) => `width: ${d.E('w')}px;color: red`],
  [(d) => `.a{margin:0 ${d.E('m')}px}`, {}, '', (d) => `margin: 0 ${d.E('m')}px`],
  [(d) => `.a{margin:${d.E('t')}px ${d.E('r')}% 0 ${d.E('l')}em;padding:1px}`, {}, '',
    (d) => `margin: ${d.E('t')}px ${d.E('r')}% 0 ${d.E('l')}em;padding: 1px`],
  [(d) => `.a{color:rgb(${d.E('r')},0,0);background:url(${d.E('img')}) no-repeat}`, {}, '',
    (d) => `color: rgb(${d.E('r')},0,0);background: url(${d.E('img')}) no-repeat`],
  [(d) => `.a{background-image:url("${d.E('img')}");font-family:"${d.E('f')}",serif}`, {}, '',
    (d) => `background-image: url("${d.E('img')}");font-family: "${d.E('f')}",serif`],
  [(d) => `.a{width:calc(${d.E('w')}px - 2 * ${d.E('p')}px)}`, {}, '', (d) => `width: calc(${d.E('w')}px - 2 * ${d.E('p')}px)`],
  [(d) => `.a{color:#${d.E('hex')};border:1px solid ${d.E('c')}}`, {}, '', (d) => `color: #${d.E('hex')};border: 1px solid ${d.E('c')}`],
  [(d) => `.a{color:${d.E('c')} !important}`, { inline: 'color:blue;margin:0' }, '', (d) => `color: ${d.E('c')} !important;margin: 0`],
  [(d) => `.a{color:${d.E('c')}px !important;margin:1px}`, { inline: 'color:blue !important' }, '', () => 'margin: 1px;color: blue !important'],
  [(d) => `.a{padding:${d.E('p')}px}`, { inline: 'padding:1px' }, '', () => 'padding: 1px'],
  // The later of equal rules wins, as without blocks.
  [(d) => `.a{width:${d.E('w')}px} p.a{width:1px} .a{width:2px}`, {}, '', () => 'width: 1px'],
  [(d) => `.a{width:1px} .a{width:${d.E('w')}px}`, {}, '', (d) => `width: ${d.E('w')}px`],
  // Names and selectors: a name holding a block is inlined as written; a rule whose
  // selector holds one matches nothing here, and is kept with the uninlinable rules.
  [(d) => `.a{border-${d.E('side')}:1px solid;color:red}`, {}, '', (d) => `border-${d.E('side')}: 1px solid;color: red`],
  [(d) => `.a{ ${d.E('prop')}: red; color: blue }`, {}, '', (d) => `${d.E('prop')}: red;color: blue`],
  [(d) => `.a-${d.E('v')}{color:red} .a{color:blue}`, {}, '', () => 'color: blue'],
  [(d) => `.a-${d.E('v')}, .a{color:red} .b{color:blue}`, { keepUninlinable: true },
    (d) => `<style>.a-${d.E('v')}{color:red;} </style>`, () => 'color: red'],
  [(d) => `.a:hover{width:${d.E('w')}px} .a{color:blue}`, { keepUninlinable: true },
    (d) => `<style>.a:hover{width:${d.E('w')}px;} </style>`, () => 'color: blue'],
  // Kept at-rules keep the blocks of their preludes and values.
  [(d) => `@media (max-width:${d.E('bp')}px){.a{width:${d.E('w')}px !important}} .a{width:1px}`, { keepAtRules: true },
    (d) => `<style>@media (max-width:${d.E('bp')}px){.a{width:${d.E('w')}px !important}} </style>`, () => 'width: 1px'],
  [(d) => `@font-face{font-family:x;src:url(${d.E('font')}) format("woff")} .a{font-family:x}`, { keepAtRules: true },
    (d) => `<style>@font-face{font-family:x;src:url(${d.E('font')}) format("woff")} </style>`, () => 'font-family: x'],
  // Custom properties, substituted.
  [(d) => `.a{--w:${d.E('w')}px;width:var(--w)}`, { resolveCssVariables: true }, '', (d) => `width: ${d.E('w')}px`],
  [(d) => `:root{--c:${d.E('c')}} .a{color:var(--c, red)}`, { resolveCssVariables: true }, '', (d) => `color: ${d.E('c')}`],
  [(d) => `.a{width:${d.E('w')}px;color:red}`, { minifyCss: true }, '', (d) => `width:${d.E('w')}px;color:red`],
];

// Statements around and inside declarations, for the languages that have them.
const cssStatementCases = [
  [(d) => `.a{ ${d.IF}color:red${d.END}}`, {}, '', () => 'color: red'],
  [(d) => `.a{ ${d.IF} color:red ${d.END} }`, {}, '', () => 'color: red'],
  [(d) => `.a{ ${d.IF}color:red;${d.END}margin:0 ${d.E('m')}}`, {}, '', (d) => `color: red;margin: 0 ${d.E('m')}`],
  [(d) => `.a{\n${d.IF}color:${d.E('c')}${d.END}}`, {}, '', (d) => `color: ${d.E('c')}`],
  [(d) => `.a{width:${d.IF}600${d.ELSE}300${d.END}px}`, {}, '', (d) => `width: ${d.IF}600${d.ELSE}300${d.END}px`],
  [(d) => `.a{color:${d.IF}red${d.ELSE}blue${d.END}}`, {}, '', (d) => `color: ${d.IF}red${d.ELSE}blue${d.END}`],
  [(d) => `.a{ ${d.IF}color: ${d.IF}red${d.END}${d.END} }`, {}, '', (d) => `color: ${d.IF}red${d.END}`],
  [(d) => `${d.IF}.a{color:red}${d.END}`, { keepAtRules: true }, (d) => `<style>${d.IF}.a{color:red}${d.END} </style>`, () => 'color: red'],
  [(d) => `@media (max-width:600px){ ${d.IF}.a{color:red}${d.END} .a{ ${d.IF}margin:0;${d.END} } } .a{padding:0}`, { keepAtRules: true },
    (d) => `<style>@media (max-width:600px){ ${d.IF}.a{color:red}${d.END} .a{ ${d.IF}margin:0;${d.END} } } </style>`, () => 'padding: 0'],
];

test('code blocks in CSS values, names, selectors and kept rules, for every preset', () => {
  for (const d of cssDialects) {
    const cases = d.IF ? [...cssValueCases, ...cssStatementCases] : cssValueCases;
    for (const [css, options, kept, style] of cases) {
      const { inline, ...rest } = options;
      const attr = inline ? ` style="${inline}"` : '';
      const html = `<html><head><style>${css(d)}</style></head><body><p class="a"${attr}>x</p></body></html>`;
      const styled = style(d);
      const expected = `<html><head>${typeof kept === 'function' ? kept(d) : kept}</head><body><p class="a"${
        styled === null ? '' : ` style="${styled.replaceAll('"', '&quot;')}"`}>x</p></body></html>`;
      assert.equal(velarn.inline(html, { codeBlocks: d.kinds, ...rest }), expected, `${d.kinds}: ${css(d)}`);
    }
  }
});

test('code blocks in CSS against the CSS reader: delimiters, quotes, comments and </style> inside them', () => {
  const p = (style) => `<p class="a" style="${style}">x</p>`;
  const cases = [
    // A block holding ";", "}", "{" or quotes is one piece of its value.
    ['.a{width:{{w ";}" }}px;color:red}', ['handlebars'], p('width: {{w ";}" }}px;color: red')],
    ["td, .a{margin:0 {{m '}{'}}px}", ['handlebars'], p("margin: 0 {{m '}{'}}px")],
    ['.a{color:{% if x == "}" %}red{% endif %};margin:0}', ['jinja'], p('color: {% if x == "}" %}red{% endif %};margin: 0')],
    ['.a{width:<%= w > 1 ? "{" : ";" %>px}', ['ejs'], p('width: <%= w > 1 ? "{" : ";" %>px')],
    ['.a{width:<% if (x) { %>1<% } %>px;color:red}', ['ejs'], p('width: <% if (x) { %>1<% } %>px;color: red')],
    // In strings and comments, a block never ends them.
    ['.a{content:"a {{x "\\""}} b";color:red}', ['handlebars'], p('content: &quot;a {{x "\\""}} b&quot;;color: red')],
    ['.a{/* {{ x */ }} */color:red}', ['handlebars'], p('color: red')],
    // "</style>" inside a block does not end the style element.
    ['.a{color:{{x "</style>"}};margin:0}', ['handlebars'], p('color: {{x "</style>"}};margin: 0')],
    // Unterminated: a start without an end is text, and the CSS reads as CSS (which
    // closes the braces it opened at the end of the sheet).
    ['.a{width:{{w;color:red}', ['handlebars'], p('width: {{w;color:red}}')],
    ['.a{color:red} .b{width:<%= w', ['ejs'], p('color: red')],
    ['.a{width:{{w}}px;color:{{c', ['handlebars'], p('width: {{w}}px;color: {{c}}')],
    ['.a{width:{{w}}px;color:red} .b{margin:{{m', ['handlebars'], p('width: {{w}}px;color: red')],
    // A backslash before a block escapes nothing of it.
    ['.a{font-family:x\\{{f}}}', ['handlebars'], p('font-family: x\\{{f}}')],
    // Private-use characters in the CSS, written and escaped, never read as a block.
    ['.a{content:"\uE000 \\e001 \uE0020\uE002";width:{{w}}px}', ['handlebars'],
      p("content: '\uE000 \\e001 \uE0020\uE002';width: {{w}}px")],
  ];
  // A sheet short enough to be stored inside its string.
  assert.equal(velarn.inlineFragment('<p>x</p>', 'p{b:{{x}}}', { codeBlocks: ['handlebars'] }), '<p style="b: {{x}}">x</p>');
  assert.equal(velarn.inlineFragment('<p>x</p>', 'p{b:0 ${x}}', { codeBlocks: ['freemarker'] }), '<p style="b: 0 ${x}">x</p>');
  for (const [css, kinds, body] of cases) {
    const html = `<html><head><style>${css}</style></head><body><p class="a">x</p></body></html>`;
    assert.equal(velarn.inline(html, { codeBlocks: kinds }), `<html><head></head><body>${body}</body></html>`, css);
  }
  // A style sheet that holds every private-use character still reads; its blocks
  // then stay as before (whole values only).
  let every = '';
  for (let c = 0xE000; c <= 0xF8FF; c++) every += String.fromCodePoint(c);
  const bmp = `.a{content:"${every}"} .a{width:{{w}}px}`;
  assert.equal(velarn.inline(`<style>${bmp}</style><p class="a">x</p>`, { codeBlocks: ['handlebars'] }),
    `<html><head></head><body><p class="a" style="content: '${every}';width: {{w}}px">x</p></body></html>`);
  for (let c = 0xF0000; c <= 0x10FFFD; c++) if ((c & 0xFFFF) <= 0xFFFD) every += String.fromCodePoint(c);
  const all = `.a{content:"${every}"} .a{width:{{w}};margin:0 {{m}}px;color:red}`;
  assert.equal(velarn.inline(`<style>${all}</style><p class="a">x</p>`, { codeBlocks: ['handlebars'] }),
    `<html><head></head><body><p class="a" style="content: '${every}';width: {{w}};color: red">x</p></body></html>`);
});

test('many code blocks in CSS', () => {
  const n = 100000;
  const value = Array.from({ length: n }, (_, i) => `{{v${i % 1000}}}px`).join(' ');
  const out = velarn.inline(`<style>.a{margin:${value};color:red}</style><p class="a">x</p>`, { codeBlocks: ['handlebars'] });
  assert.equal(out, `<html><head></head><body><p class="a" style="margin: ${value};color: red">x</p></body></html>`);
  const rules = Array.from({ length: 20000 }, (_, i) => `{{#if a${i}}}.a${i % 7}{width:{{w${i}}}px}{{/if}}`).join('\n');
  const kept = velarn.inline(`<style>${rules} @media print{.a0{color:red}}</style><p class="a0">x</p>`,
    { codeBlocks: ['handlebars'], keepAtRules: true });
  assert.ok(kept.includes(`<style>${rules} @media print{.a0{color:red}} </style>`));
  assert.ok(kept.includes('<p class="a0" style="width: {{w19999}}px">x</p>'), kept.slice(-200));
  // Starts without ends are text: the CSS reads them as CSS (braces it closes at the
  // end of the sheet).
  const starts = '<%'.repeat(100000);
  assert.equal(velarn.inline(`<style>.a{width:${starts}px;color:red}</style><p class="a">x</p>`, { codeBlocks: ['ejs'] }),
    `<html><head></head><body><p class="a" style="width: ${starts}px;color: red">x</p></body></html>`);
  const braces = '{{'.repeat(100000);
  assert.equal(velarn.inline(`<style>.a{width:${braces}px;color:red}</style><p class="a">x</p>`, { codeBlocks: ['handlebars', 'jinja'] }),
    `<html><head></head><body><p class="a" style="width: ${braces}px;color:red${'}'.repeat(200000)}">x</p></body></html>`);
});

test('custom delimiters, such as merge tags', () => {
  const options = { codeBlocks: [{ start: '*|', end: '|*' }] };
  assert.equal(
    velarn.inlineFragment('<table>*|IF:X|*<tr><td class="x">*|FNAME|* & co</td></tr>*|END:IF|*</table>', '.x{color:red}', options),
    '<table><tbody>*|IF:X|*<tr><td class="x" style="color: red">*|FNAME|* &amp; co</td></tr>*|END:IF|*</tbody></table>',
  );
});

test('many code blocks', () => {
  const rows = 20000;
  const html = `<table>${'{{#if a}}<tr><td class="x">{{v}}</td></tr>{{/if}}'.repeat(rows)}</table>`;
  const out = velarn.inlineFragment(html, '.x{color:red}', { codeBlocks: ['handlebars'] });
  assert.equal(out, `<table><tbody>${'{{#if a}}<tr><td class="x" style="color: red">{{v}}</td></tr>{{/if}}'.repeat(rows)}</tbody></table>`);
  const starts = '{{'.repeat(200000);
  assert.equal(velarn.inlineFragment(`<p>${starts}</p>`, '', { codeBlocks: ['handlebars', 'jinja'] }), `<p>${starts}</p>`);
  const attrs = `<p ${'{{a}} '.repeat(50000)}class="x">y</p>`;
  assert.equal(
    velarn.inlineFragment(attrs, '.x{color:red}', { codeBlocks: ['handlebars'] }),
    `<p ${'{{a}} '.repeat(50000)}class="x" style="color: red">y</p>`,
  );
});

test('bad codeBlocks values are errors on Options.codeBlocks', () => {
  const cases = [
    ['handlebars', 'ArrayExpected', 'Expected an array, got String on Options.codeBlocks'],
    [5, 'ArrayExpected', 'Expected an array, got Number 5 on Options.codeBlocks'],
    [null, 'ArrayExpected', 'Expected an array, got Null on Options.codeBlocks'],
    [['mustache'], 'InvalidArg',
      'Unknown code block preset "mustache" (expected "handlebars", "jinja", "ejs" or "freemarker") on Options.codeBlocks'],
    [['handlebars', 7], 'InvalidArg', 'Expected a preset name or { start, end }, got Number 7 for codeBlocks[1] on Options.codeBlocks'],
    [[null], 'InvalidArg', 'Expected a preset name or { start, end }, got Null for codeBlocks[0] on Options.codeBlocks'],
    [[{ end: '}}' }], 'InvalidArg', 'Missing field `start` for codeBlocks[0].start on Options.codeBlocks'],
    [[{ start: '' , end: '}' }], 'InvalidArg', 'Empty delimiter for codeBlocks[0].start on Options.codeBlocks'],
    [[{ start: '{', end: 3 }], 'StringExpected', 'Expected a string, got Number 3 for codeBlocks[0].end on Options.codeBlocks'],
    [[{ start: 'x'.repeat(65), end: '}' }], 'InvalidArg', 'Delimiter longer than 64 bytes for codeBlocks[0].start on Options.codeBlocks'],
    [Array.from({ length: 65 }, (_, i) => ({ start: `<${i}`, end: '>' })), 'InvalidArg',
      'More than 64 kinds of code blocks on Options.codeBlocks'],
  ];
  for (const [codeBlocks, code, message] of cases) {
    assertFails(() => velarn.inline('<p>x</p>', { codeBlocks }), code, message);
    assertFails(() => velarn.inlineFragment('<p>x</p>', '', { codeBlocks }), code, message);
  }
  // Repeats count once: the presets overlap and may be named twice.
  const many = Array.from({ length: 100 }, () => 'jinja').concat(Array.from({ length: 100 }, () => ({ start: '{{', end: '}}' })));
  assert.equal(velarn.inline('<p>{{x}}</p>', { codeBlocks: many }), '<html><head></head><body><p>{{x}}</p></body></html>');
});

// Filling in the inlined template with its own engine gives what inlining the filled-in
// template gives. Both sides are compared after one more pass through the inliner
// without CSS, which writes every document in one form (quotes, white space inside
// tags), with each tag's attributes sorted. The tables spell out their tbody: one that the parser
// implies around a loop of rows stays when the loop gives no rows (an empty tbody,
// which renders as nothing).
test('a template inlined, then filled in by its engine, equals the filled-in template inlined', () => {
  const Handlebars = require('handlebars');
  const ejs = require('ejs');
  const nunjucks = require('nunjucks');
  const jinja = new nunjucks.Environment(null, { autoescape: true });
  const canonical = (html) =>
    velarn.inline(html).replace(/<([a-z0-9]+)((?: [^\s="]+="[^"]*")*)>/g, (_, tag, attrs) =>
      `<${tag}${(attrs.match(/ [^\s="]+="[^"]*"/g) ?? []).sort().join('')}>`);
  const head = (css) => `<!DOCTYPE html><html><head><style>${css}</style></head>`;
  const engines = {
    handlebars: (template, data) => Handlebars.compile(template)(data),
    ejs: (template, data) => ejs.render(template, data),
    jinja: (template, data) => jinja.renderString(template, data),
  };
  const cases = [
    ['handlebars',
      head('.cell { padding: 4px; color: {{@root.brand}} } {{#if dark}} .cell { background: #000 } {{/if}} a { text-decoration: none }' +
        ' td.cell { width: {{@root.w}}px; margin: 0 {{@root.m}}px {{@root.m}}px; border: 1px solid rgb({{@root.r}},0,0) !important }' +
        ' .cell { {{#if @root.dark}}font-weight: bold{{/if}} } @media (max-width: {{@root.bp}}px) { .cell { width: {{@root.w}}% !important } }') +
        '<body><table class="t"><tbody>{{#each rows}}<tr><td class="cell" {{#if wide}}width="600"{{/if}}>{{name}}</td>' +
        '<td style="color: {{../brand}}; margin: 0" class="cell"><a href="{{url}}?id={{id}}&ref=mail">open</a></td></tr>{{/each}}' +
        '</tbody></table><p>{{{footer}}}</p></body></html>',
      [
        { brand: 'red', dark: true, w: 600, m: 4, r: 200, bp: 480, footer: '<b>bye</b>', rows: [{ name: 'a & b', url: 'https://x.test/a', id: 1, wide: true }, { name: 'c', url: 'https://x.test/c', id: 2 }] },
        { brand: '#123456', dark: true, w: 300, m: 0, r: 0, bp: 600, footer: '', rows: [] },
      ]],
    ['ejs',
      head('.x { color: <%= brand %>; margin: 0 <%= m %>px; background: url(<%= img %>) no-repeat } td { padding: 2px <%- m * 2 %>px }' +
        ' td.x { <% if (bold) { %>font-weight: bold<% } %> }') +
        '<body><table><tbody><% rows.forEach(function (r) { %><tr><td class="x"><%= r.name %></td>' +
        '<td <% if (r.wide) { %>width="600"<% } %> class="x"><img src="<%= r.img %>" alt=""></td></tr><% }) %></tbody></table>' +
        '<p class="x"><%- footer %></p></body></html>',
      [
        { brand: 'blue', m: 3, img: 'bg.png', bold: true, footer: '<i>f</i>', rows: [{ name: 'a < b', img: 'a.png?x=1&y=2', wide: true }, { name: 'c', img: 'c.png', wide: false }] },
        { brand: 'blue', m: 0, img: 'b.gif', bold: true, footer: '', rows: [] },
      ]],
    ['jinja',
      head('{# shared styles #} .x { width: {{ w }}px; margin: 0 {{ m }}px; color: {{ brand | default("red") }} }' +
        ' {% if dark %} .x { background: #000 } {% endif %} td { {% if dark %}color: white{% endif %} }' +
        ' .x { padding: {% if w > 400 %}8{% else %}2{% endif %}px }') +
        '<body><table><tbody>{% for r in rows %}<tr><td class="x" style="border: {{ r.b }}px solid">{{ r.name }}</td>' +
        '<td {% if r.wide %}width="600"{% endif %}><a href="{{ r.url }}?a=1&b=2">{{ r.name | upper }}</a></td></tr>{% endfor %}' +
        '</tbody></table>{# footer #}<p class="x">{{ footer }}</p></body></html>',
      [
        { w: 600, m: 4, brand: 'navy', dark: true, footer: 'f & g', rows: [{ name: 'a < b', b: 1, url: 'https://x.test', wide: true }, { name: 'c', b: 0, url: '/c' }] },
        { w: 300, m: 0, dark: true, footer: '', rows: [] },
      ]],
  ];
  for (const [preset, template, datasets] of cases) {
    const inlined = velarn.inline(template, { codeBlocks: [preset] });
    for (const data of datasets) {
      const fill = engines[preset];
      assert.equal(canonical(fill(inlined, data)), canonical(velarn.inline(fill(template, data))), `${preset}: ${JSON.stringify(data)}`);
    }
  }
});

// The code blocks of `text` for these kinds of delimiters, found as the add-on finds
// them: the earliest start (the longest of several at one place) up to the first end
// after it; a start without an end after it is text.
function findBlocks(text, kinds) {
  const blocks = [];
  const dead = new Set();
  let pos = 0;
  for (;;) {
    let best = null;
    let bestAt = -1;
    for (const kind of kinds) {
      if (dead.has(kind)) continue;
      const at = text.indexOf(kind.start, pos);
      if (at < 0) continue;
      if (best === null || at < bestAt || (at === bestAt && kind.start.length > best.start.length)) {
        best = kind;
        bestAt = at;
      }
    }
    if (best === null) return blocks;
    const end = text.indexOf(best.end, bestAt + best.start.length);
    if (end < 0) {
      dead.add(best);
      continue;
    }
    pos = end + best.end.length;
    blocks.push(text.slice(bestAt, pos));
  }
}

const HANDLEBARS_AND_JINJA = [
  { start: '{{!--', end: '--}}' },
  { start: '{{{', end: '}}}' },
  { start: '{{', end: '}}' },
  { start: '{%', end: '%}' },
  { start: '{#', end: '#}' },
];

test('every corpus document gives the same output with codeBlocks, except where it holds blocks, whose blocks stay byte-exact', (t) => {
  const dir = corpusDir;
  const files = corpusFiles();
  if (files === null) {
    t.skip(`no corpus at ${dir} (set VELARN_CORPUS_DIR)`);
    return;
  }
  assert.ok(files.length > 0, `no .html documents under ${dir}`);
  // Linked stylesheets are not followed: the check is about the documents themselves,
  // and a fetch over the network would make it depend on the network.
  const run = (html, file, extra) => {
    try {
      return { out: velarn.inline(html, { baseUrl: pathToFileURL(file).href, loadRemoteStylesheets: false, ...extra }) };
    } catch (err) {
      return { error: `${err.code}: ${err.message}` };
    }
  };
  const withBlocks = [];
  const privateUse = /[\uE000-\uF8FF\u{F0000}-\u{10FFFD}]/u;
  for (const file of files) {
    const html = readFileSync(file, 'utf8');
    const name = relative(dir, file);
    const blocks = findBlocks(html, HANDLEBARS_AND_JINJA);
    if (blocks.length > 0) withBlocks.push(`${name} (${blocks.length})`);
    const known = new Set(blocks);
    for (const extra of [{}, { keepAtRules: true, keepUninlinable: true }]) {
      const plain = run(html, file, extra);
      const templated = run(html, file, { ...extra, codeBlocks: ['handlebars', 'jinja'] });
      const where = `${name} ${JSON.stringify(extra)}`;
      if (blocks.length === 0) {
        assert.deepEqual(templated, plain, where);
        continue;
      }
      assert.equal(templated.error, plain.error, where);
      if (templated.error !== undefined) continue;
      // The blocks outside style elements (whose CSS is inlined and dropped) come back
      // in their order, byte for byte.
      const outside = findBlocks(html.replace(/<style\b[\s\S]*?<\/style\s*>/gi, ''), HANDLEBARS_AND_JINJA);
      const written = findBlocks(templated.out, HANDLEBARS_AND_JINJA);
      let i = 0;
      for (const block of written) if (i < outside.length && block === outside[i]) ++i;
      assert.equal(i, outside.length, `${where}: block ${JSON.stringify(outside[i])} is not in the output as written`);
      // Every block written (the CSS's too, in style attributes and kept rules) is one
      // of the document's, byte for byte, and no placeholder is left.
      for (const block of written) assert.ok(known.has(block), `${where}: ${JSON.stringify(block)} is no block of the document`);
      if (!privateUse.test(html)) assert.ok(!privateUse.test(templated.out), `${where}: a placeholder is left`);
    }
  }
  t.diagnostic(`documents holding blocks: ${withBlocks.join(', ')}`);
  assert.ok(withBlocks.length > 0 || files.length < 5, 'the corpus holds no template at all');
});

// Random markup of tags, text, quotes and delimiters of every preset: every block of
// the input (there are no style elements) comes back byte for byte. (Not always in
// its order: an element that HTML moves out of a table takes the blocks inside it
// along.)
test('corpus style sheets with their lengths turned into template values: inlined then filled equals filled then inlined', (t) => {
  const dir = corpusDir;
  const files = corpusFiles();
  if (files === null) {
    t.skip(`no corpus at ${dir} (set VELARN_CORPUS_DIR)`);
    return;
  }
  const Handlebars = require('handlebars');
  let documents = 0;
  let values = 0;
  for (const file of files) {
    const html = readFileSync(file, 'utf8');
    if (html.includes('{{')) continue;
    // Every length in the style elements (values, media queries) becomes {{vN}}px.
    const data = {};
    let n = 0;
    const template = html.replace(/(<style\b[^>]*>)([\s\S]*?)(<\/style\s*>)/gi, (_, open, css, close) =>
      open + css.replace(/([:\s(,])(\d+)(px|%|em)\b/g, (m, before, number, unit) => {
        data[`v${n}`] = number;
        return `${before}{{v${n++}}}${unit}`;
      }) + close);
    if (n === 0) continue;
    documents++;
    values += n;
    for (const extra of [{}, { keepAtRules: true }]) {
      const options = { baseUrl: pathToFileURL(file).href, loadRemoteStylesheets: false, ...extra };
      const fill = (text) => Handlebars.compile(text, { noEscape: true })(data);
      assert.equal(fill(velarn.inline(template, { ...options, codeBlocks: ['handlebars'] })),
        velarn.inline(fill(template), options), `${relative(dir, file)} ${JSON.stringify(extra)}`);
    }
  }
  t.diagnostic(`${documents} documents, ${values} values`);
  assert.ok(documents > 0 || files.length < 5, 'no corpus document has lengths in a style element');
});

test('random template markup keeps every block', () => {
  const kinds = [
    ...HANDLEBARS_AND_JINJA,
    { start: '<%', end: '%>' },
    { start: '<#--', end: '-->' },
    { start: '<#', end: '>' },
    { start: '</#', end: '>' },
    { start: '<@', end: '>' },
    { start: '</@', end: '>' },
    { start: '${', end: '}' },
  ];
  const parts = ['<table>', '</table>', '<tr>', '</tr>', '<td class="x">', '</td>', '<p>', '</p>', '{{a}}', '{{#if x}}',
    '{{/if}}', '<% x %>', '<%= "q" %>', '{% if y %}', '{% endif %}', '{{', '}}', '<%', '%>', ' ', 'txt', '&amp;', '<', '>',
    '"', "'", '=', '<div ', 'color: ', ';', '{', '}', '<!--', '-->', '<script>', '</script>', '<title>', '</title>', '<b>',
    '</b>', '<select>', '<option>', '<svg>', '</svg>', '<a href="', '">', '<img ', '/>', '${v}', '<#if z>', '</#if>'];
  let seed = 12345;
  const random = (n) => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return seed % n;
  };
  for (let i = 0; i < 3000; i++) {
    let html = '';
    for (let j = 1 + random(20); j > 0; j--) html += parts[random(parts.length)];
    const out = velarn.inlineFragment(html, '.x{color:red}', { codeBlocks: ['handlebars', 'jinja', 'ejs', 'freemarker'] });
    let rest = out;
    for (const block of findBlocks(html, kinds)) {
      const at = rest.indexOf(block);
      assert.ok(at >= 0, `${JSON.stringify(block)} of ${JSON.stringify(html)} is not in ${JSON.stringify(out)}`);
      rest = rest.slice(0, at) + '\0' + rest.slice(at + block.length);
    }
  }
});

test('random style sheets with template values: inlined then filled equals filled then inlined', () => {
  const Handlebars = require('handlebars');
  let seed = 4242;
  const random = (n) => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return seed % n;
  };
  const selectors = ['.a', 'p', 'p.a', '.b', 'td', 'td.a', '.a.b', '#i', 'table td'];
  const properties = ['color', 'margin', 'padding', 'width', 'font', 'border', 'background', '--v'];
  const pieces = ['0', '1px', 'red', 'solid', 'auto', '"A B"', 'url(a.png)', 'rgb(1,2,3)', '50%', 'var(--v, 2px)'];
  for (let i = 0; i < 400; i++) {
    const data = {};
    let n = 0;
    const value = () => {
      const parts = [];
      for (let k = 1 + random(4); k > 0; k--) {
        if (random(2) === 0) {
          parts.push(pieces[random(pieces.length)]);
          continue;
        }
        data[`v${n}`] = String(random(50));
        const unit = ['px', '%', '', 'em'][random(4)];
        const block = `{{v${n++}}}${unit}`;
        parts.push(random(4) === 0 ? `calc(${block} + 1px)` : random(5) === 0 ? `rgb(${block},0,0)` : block);
      }
      return parts.join(' ') + (random(5) === 0 ? ' !important' : '');
    };
    const rule = () => {
      const declarations = [];
      for (let k = 1 + random(3); k > 0; k--) declarations.push(`${properties[random(properties.length)]}:${value()}`);
      return `${selectors[random(selectors.length)]}{${declarations.join(';')}}`;
    };
    let css = '';
    for (let k = 1 + random(6); k > 0; k--) {
      css += random(5) === 0 ? `@media (max-width:{{v${n}}}px){${rule()}} ` : `${rule()} `;
      data[`v${n++}`] = '600';
    }
    const html = `<html><head><style>${css}</style></head><body><table><tr><td class="a b" id="i" style="${
      random(2) ? `margin:${value()}` : ''}"><p class="a">x</p></td></tr></table></body></html>`;
    const options = [{}, { keepAtRules: true }, { resolveCssVariables: true }, { minifyCss: true }][random(4)];
    const fill = (text) => Handlebars.compile(text, { noEscape: true })(data);
    assert.equal(fill(velarn.inline(html, { ...options, codeBlocks: ['handlebars'] })), velarn.inline(fill(html), options),
      `${css} ${JSON.stringify(options)}`);
  }
});
