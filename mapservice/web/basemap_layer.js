// The offline basemap's tiles: land, coasts and country borders, the borders of states and
// provinces. basemap_worker.js reads the basemap and draws each tile off the page's thread; the
// layer here only asks for tiles and puts the pictures it gets back in place.
(function (velmara) {
  'use strict';

  // One worker for every map of the page, started with the page so that the basemap is read
  // while the page itself loads. It draws the tiles and places the names.
  function BasemapWorker() {
    this.worker_ = new Worker(velmara.assetUrl('basemap_worker.js'));
    // What to do with each answer, by the number of its question.
    this.answers_ = {};
    this.asked_ = 0;
    this.placesLoaded_ = null;
    this.worker_.onmessage = this.receive_.bind(this);
    this.worker_.postMessage({load: {
      scripts: [velmara.assetUrl('map_geo.js'), velmara.assetUrl('label_placement.js')],
      basemap: velmara.assetUrl('basemap.js')
    }});
  }
  BasemapWorker.prototype.receive_ = function (event) {
    var message = event.data;
    if (message.decoded) {
      velmara.mark('velmara-basemap-decoded');
      return;
    }
    var answer = this.answers_[message.answer];
    delete this.answers_[message.answer];
    if (answer) {
      answer(message);
    } else if (message.bitmap) {
      message.bitmap.close();
    }
  };
  BasemapWorker.prototype.ask_ = function (question, answer) {
    question.question = ++this.asked_;
    this.answers_[question.question] = answer;
    this.worker_.postMessage(question);
    return question.question;
  };
  // Asks for a tile; `done` gets its picture. Returns what cancel() takes.
  BasemapWorker.prototype.draw = function (coords, size, ratio, done) {
    return this.ask_({tile: true, z: coords.z, x: coords.x, y: coords.y, size: size, ratio: ratio},
                     function (message) { done(message.bitmap); });
  };
  BasemapWorker.prototype.cancel = function (id) {
    if (!this.answers_[id]) return;
    delete this.answers_[id];
    this.worker_.postMessage({cancel: id});
  };
  // The towns and cities: read once, after the basemap is drawn so that they never hold it up;
  // `done` is called once the worker has them.
  BasemapWorker.prototype.loadPlaces = function (done) {
    var self = this;
    if (!this.placesLoaded_) {
      this.placesLoaded_ = [];
      this.ask_({places: velmara.assetUrl('places.js')}, function () {
        velmara.mark('velmara-places-decoded');
        var waiting = self.placesLoaded_;
        self.placesLoaded_ = true;
        waiting.forEach(function (callback) { callback(); });
      });
    }
    if (this.placesLoaded_ === true) {
      done();
    } else {
      this.placesLoaded_.push(done);
    }
  };
  // A picture of the names over a view ({zoom, left, top, width, height, ratio}: its corner and
  // size in world pixels at the zoom); `done` gets it and the names placed. Only the latest
  // question is answered.
  BasemapWorker.prototype.placeNames = function (view, done) {
    view.names = true;
    this.ask_(view, function (message) { done(message.bitmap, message.placed); });
  };

  var worker = null;
  velmara.basemapWorker = function () {
    if (!worker) worker = new BasemapWorker();
    return worker;
  };
  velmara.basemapWorker();

  // A tile is a canvas that takes the worker's picture as it is, one copy of its pixels. (A
  // 'bitmaprenderer' canvas would take it without the copy, but makes each tile a layer of the
  // compositor's of its own, and without a GPU Chromium logs an error for every one.)
  velmara.BasemapLayer = L.GridLayer.extend({
    options: {pane: 'velmaraWorld', attribution: velmara.worldAttribution,
              updateWhenZooming: false, updateWhenIdle: true, keepBuffer: 1},
    initialize: function (options) {
      L.GridLayer.prototype.initialize.call(this, options);
      this.on('tileunload', function (event) {
        if (event.tile.velmaraTile) velmara.basemapWorker().cancel(event.tile.velmaraTile);
      });
    },
    createTile: function (coords, done) {
      var tile = document.createElement('canvas');
      var size = this.getTileSize().x;
      var ratio = window.devicePixelRatio || 1;
      tile.width = size * ratio;
      tile.height = size * ratio;
      tile.velmaraTile = velmara.basemapWorker().draw(coords, size, ratio, function (bitmap) {
        tile.velmaraTile = 0;
        tile.getContext('2d').drawImage(bitmap, 0, 0);
        bitmap.close();
        done(null, tile);
      });
      return tile;
    }
  });
})(window.VelmaraMap);
