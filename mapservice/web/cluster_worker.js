// The markers' clusters, worked out off the page's thread: one index of every marker
// (supercluster), asked for what lies in a box at a zoom. A list of 100,000 addresses takes the
// index seconds to make on a slow machine; here that never holds up a frame of the map. Messages
// from the page (marker_layer.js):
//   {load: URL, options: {...}}           first: supercluster's script and its options
//   {add: Float64Array}                   markers added: number, longitude, latitude, and how
//                                         many addresses it counts for (1, 0 for a place marked
//                                         again), ...
//   {remove: Float64Array}                markers taken off, by their numbers
//   {question: N, box: [west, south, east, north], zoom: Z}
//                                         what to draw of the markers in that box at zoom Z
// Each message but the first counts as one change. The answer to a question, only the latest
// one being answered: {answer: N, changes: C, items: Float64Array}, C being how many changes the
// index had taken in when it answered, the items four numbers each: a lone marker as 1, its
// number, 0, 0; a cluster as the addresses it counts, its centre's longitude and latitude, and
// the zoom at which it falls apart. A cluster of one address (a place marked again) is its
// markers, each alone. Markers added since the index was made are clustered roughly, by cells
// of the radius's size, until the next index takes them in. {made: C} says that an index with
// C changes is ready.
'use strict';

var options = null;
var points = [];           // every marker as supercluster takes it
var where = new Map();     // a marker's number -> its place in points
var index = null;
var changes = 0;           // the changes received
var indexedChanges = 0;    // the changes the index holds
var fresh = [];            // markers added since the index was made
var mustMake = false;      // a marker was taken off: the index may not answer until made anew
var makingMs = 0;          // how long the last index took to make
var madeAt = -Infinity;
var asked = null;          // the latest question, not yet answered
var makeTimer = 0;

function feature(number, lng, lat, addresses) {
  return {type: 'Feature', properties: {number: number, addresses: addresses},
          geometry: {type: 'Point', coordinates: [lng, lat]}};
}

function add(numbers) {
  for (var i = 0; i + 3 < numbers.length; i += 4) {
    var point = feature(numbers[i], numbers[i + 1], numbers[i + 2], numbers[i + 3]);
    where.set(numbers[i], points.length);
    points.push(point);
    fresh.push(point);
  }
}

function remove(numbers) {
  for (var i = 0; i < numbers.length; i++) {
    var at = where.get(numbers[i]);
    if (at === undefined) continue;
    var last = points.pop();
    if (at < points.length) {
      points[at] = last;
      where.set(last.properties.number, at);
    }
    where.delete(numbers[i]);
  }
  mustMake = true;
}

function make() {
  clearTimeout(makeTimer);
  makeTimer = 0;
  var start = performance.now();
  index = new self.Supercluster(options).load(points);
  indexedChanges = changes;
  fresh = [];
  mustMake = false;
  madeAt = performance.now();
  makingMs = madeAt - start;
}

// A new index is made when markers have changed, but at most half of the time goes into making
// them: while a long list comes in, the questions keep being answered in between.
function makeWhenDue() {
  if (indexedChanges === changes) return;
  var wait = madeAt + makingMs - performance.now();
  if (mustMake || !index || wait <= 0) {
    make();
    if (!asked) self.postMessage({made: indexedChanges});
  } else if (!makeTimer) {
    makeTimer = setTimeout(function () {
      makeTimer = 0;
      makeWhenDue();
    }, wait);
  }
}

function inBox(box, lng, lat) {
  return lng >= box[0] && lng <= box[2] && lat >= box[1] && lat <= box[3];
}

// Web Mercator, as supercluster projects (0..1 across and down the world).
function mercatorX(lng) { return lng / 360 + 0.5; }
function mercatorY(lat) {
  var s = Math.sin(lat * Math.PI / 180);
  var y = 0.5 - 0.25 * Math.log((1 + s) / (1 - s)) / Math.PI;
  return y < 0 ? 0 : y > 1 ? 1 : y;
}
function longitudeOf(x) { return (x - 0.5) * 360; }
function latitudeOf(y) {
  return 360 * Math.atan(Math.exp((180 - y * 360) * Math.PI / 180)) / Math.PI - 90;
}

// The markers added since the index was made that lie in the box: alone in a cell of the
// radius's size, a lone marker; else one cluster for the cell, falling apart a zoom further in.
// Above the zoom of the last clusters, every one alone.
function appendFresh(items, box, zoom) {
  var alone = zoom > options.maxZoom;
  var cell = options.radius / (options.extent * Math.pow(2, zoom));
  var cells = new Map();
  for (var i = 0; i < fresh.length; i++) {
    var at = fresh[i].geometry.coordinates;
    if (!inBox(box, at[0], at[1])) continue;
    var number = fresh[i].properties.number;
    if (alone) {
      items.push(1, number, 0, 0);
      continue;
    }
    var x = mercatorX(at[0]);
    var y = mercatorY(at[1]);
    var key = Math.floor(x / cell) * 1e7 + Math.floor(y / cell);
    var group = cells.get(key);
    if (!group) cells.set(key, group = {addresses: 0, x: 0, y: 0, numbers: []});
    group.addresses += fresh[i].properties.addresses;
    group.x += x;
    group.y += y;
    group.numbers.push(number);
  }
  cells.forEach(function (group) {
    if (group.addresses <= 1) {
      group.numbers.forEach(function (number) { items.push(1, number, 0, 0); });
    } else {
      var count = group.numbers.length;
      items.push(group.addresses, longitudeOf(group.x / count), latitudeOf(group.y / count),
                 zoom + 1);
    }
  });
}

function answer(question) {
  var items = [];
  var found = index ? index.getClusters(question.box, question.zoom) : [];
  for (var i = 0; i < found.length; i++) {
    var item = found[i].properties;
    if (item.cluster && item.addresses <= 1) {
      index.getLeaves(item.cluster_id, Infinity).forEach(function (leaf) {
        items.push(1, leaf.properties.number, 0, 0);
      });
    } else if (item.cluster) {
      var centre = found[i].geometry.coordinates;
      items.push(item.addresses, centre[0], centre[1],
                 index.getClusterExpansionZoom(item.cluster_id));
    } else {
      items.push(1, item.number, 0, 0);
    }
  }
  appendFresh(items, question.box, question.zoom);
  var numbers = new Float64Array(items);
  self.postMessage({answer: question.question, changes: indexedChanges, items: numbers},
                   [numbers.buffer]);
}

// Each piece of work is a task of its own, so that a burst of messages that came while an index
// was being made is read whole before anything is answered: only the latest question is.
var nextWork = new MessageChannel();
var working = false;
nextWork.port1.onmessage = function () {
  working = false;
  makeWhenDue();
  if (asked) {
    var question = asked;
    asked = null;
    answer(question);
  }
};

self.onmessage = function (event) {
  var message = event.data;
  if (message.load) {
    importScripts(message.load);
    // A cluster counts the addresses of its markers.
    options = Object.assign({}, message.options, {
      map: function (properties) { return {addresses: properties.addresses}; },
      reduce: function (sum, properties) { sum.addresses += properties.addresses; }
    });
    return;
  }
  if (message.add) {
    add(message.add);
    changes++;
  } else if (message.remove) {
    remove(message.remove);
    changes++;
  } else if (message.question) {
    asked = message;
  }
  if (!working) {
    working = true;
    nextWork.port2.postMessage(null);
  }
};
