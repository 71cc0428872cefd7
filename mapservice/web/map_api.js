// The map calls of orvane's map page and its statements (GMap2, GLatLng, GMarker, the three
// controls, GUnload), drawn by Leaflet. The world map under everything comes from the service
// itself, so a map shows with no network; online tiles lie over it when the build names them.
// The service puts window.VelmaraMapSettings = {tileUrl: "..."} in front of this file.
(function () {
  'use strict';

  var settings = window.VelmaraMapSettings || {};
  var script = document.currentScript;
  var base = script && script.src ? new URL(script.src).origin : '';
  var tileUrl = settings.tileUrl || '';
  var maps = [];
  // The world map holds country outlines: beyond this zoom it would show one colour.
  var worldMaxZoom = 7;
  var tileMaxZoom = 19;

  var dataAttribution =
      '<a href="https://db-ip.com" target="_blank" rel="noopener">IP geolocation by DB-IP</a>';
  var tileAttribution = '&copy; <a href="https://www.openstreetmap.org/copyright" ' +
      'target="_blank" rel="noopener">OpenStreetMap</a> contributors';
  var worldAttribution =
      '<a href="https://www.naturalearthdata.com" target="_blank" rel="noopener">Natural Earth</a>';

  function addStylesheet(href) {
    var link = document.createElement('link');
    link.rel = 'stylesheet';
    link.href = href;
    (document.head || document.documentElement).appendChild(link);
  }
  addStylesheet(base + '/mapfiles/leaflet.css');
  addStylesheet(base + '/mapfiles/map_api.css');
  L.Icon.Default.imagePath = base + '/mapfiles/images/';

  // The world's countries arrive once, as a script (a script needs no cross-origin grant), and
  // every map draws them when they are there.
  var world = null;

  // Natural Earth cuts Russia and Fiji at the antimeridian; on a flat map the cut would draw a
  // line across the world, so their rings go on east of 180 degrees instead. Antarctica, which
  // runs round the pole, stays as it is.
  function mendAntimeridian(countries) {
    countries.features.forEach(function (feature) {
      var geometry = feature.geometry;
      if (!geometry) return;
      var polygons = geometry.type === 'Polygon' ? [geometry.coordinates] :
          geometry.type === 'MultiPolygon' ? geometry.coordinates : [];
      polygons.forEach(function (polygon) {
        polygon.forEach(function (ring) {
          var jumps = false;
          var polar = false;
          for (var i = 0; i < ring.length; i++) {
            if (ring[i][1] < -85) polar = true;
            if (i > 0 && Math.abs(ring[i][0] - ring[i - 1][0]) > 180) jumps = true;
          }
          if (!jumps || polar) return;
          ring.forEach(function (point) { if (point[0] < 0) point[0] += 360; });
        });
      });
    });
    return countries;
  }
  var worldWaiters = [];
  function whenWorld(callback) {
    if (world) {
      callback(world);
      return;
    }
    worldWaiters.push(callback);
    if (worldWaiters.length > 1) return;
    var tag = document.createElement('script');
    tag.src = base + '/mapfiles/world.js';
    tag.onload = function () {
      var topology = window.VelmaraWorldAtlas;
      if (!topology) return;
      world = mendAntimeridian(topojson.feature(topology, topology.objects.countries));
      var waiting = worldWaiters;
      worldWaiters = [];
      for (var i = 0; i < waiting.length; i++) waiting[i](world);
    };
    (document.head || document.documentElement).appendChild(tag);
  }

  function GLatLng(lat, lng) {
    this.lat_ = Number(lat);
    this.lng_ = Number(lng);
    if (!isFinite(this.lat_) || !isFinite(this.lng_)) {
      throw new Error('GLatLng needs two numbers, not "' + lat + '", "' + lng + '"');
    }
  }
  GLatLng.prototype.lat = function () { return this.lat_; };
  GLatLng.prototype.lng = function () { return this.lng_; };
  GLatLng.prototype.toString = function () { return '(' + this.lat_ + ', ' + this.lng_ + ')'; };

  function toLeaflet(point) {
    if (!(point instanceof GLatLng)) throw new Error('a GLatLng is needed here');
    return L.latLng(point.lat(), point.lng());
  }

  function GMarker(point) {
    this.point_ = point;
    this.marker_ = L.marker(toLeaflet(point), {keyboard: false});
  }
  GMarker.prototype.getLatLng = function () { return this.point_; };
  GMarker.prototype.getPoint = GMarker.prototype.getLatLng;

  // Pan arrows over Leaflet's zoom buttons, like the large map control of old.
  var PanControl = L.Control.extend({
    options: {position: 'topleft'},
    onAdd: function (leaflet) {
      var box = L.DomUtil.create('div', 'velmara-pan leaflet-bar');
      var steps = [['north', '\u25B2', 0, -1], ['west', '\u25C0', -1, 0],
                   ['east', '\u25B6', 1, 0], ['south', '\u25BC', 0, 1]];
      steps.forEach(function (step) {
        var button = L.DomUtil.create('a', 'velmara-pan-' + step[0], box);
        button.href = '#';
        button.title = 'Pan ' + step[0];
        button.setAttribute('role', 'button');
        button.textContent = step[1];
        L.DomEvent.on(button, 'click', function (event) {
          L.DomEvent.preventDefault(event);
          var size = leaflet.getSize();
          leaflet.panBy([step[2] * size.x / 2, step[3] * size.y / 2]);
        });
      });
      L.DomEvent.disableClickPropagation(box);
      return box;
    }
  });

  function GLargeMapControl() {}
  GLargeMapControl.prototype.addTo_ = function (owner) {
    new PanControl().addTo(owner.leaflet_);
    L.control.zoom({position: 'topleft'}).addTo(owner.leaflet_);
  };

  function GMapTypeControl() {}
  GMapTypeControl.prototype.addTo_ = function (owner) {
    var types = {'Map': owner.offline_};
    if (owner.tiles_) types['Street map'] = owner.tiles_;
    L.control.layers(types, null, {position: 'topright', collapsed: false}).addTo(owner.leaflet_);
  };

  function GScaleControl() {}
  GScaleControl.prototype.addTo_ = function (owner) {
    L.control.scale({position: 'bottomleft'}).addTo(owner.leaflet_);
  };

  function GMap2(container) {
    if (!container || !container.nodeType) throw new Error('GMap2 needs the map element');
    L.DomUtil.addClass(container, 'velmara-map');
    var leaflet = L.map(container, {zoomControl: false, scrollWheelZoom: false, minZoom: 1,
                                    maxZoom: tileUrl ? tileMaxZoom : worldMaxZoom});
    this.leaflet_ = leaflet;
    leaflet.attributionControl.setPrefix(
        '<a href="https://leafletjs.com" target="_blank" rel="noopener">Leaflet</a>');
    leaflet.attributionControl.addAttribution(dataAttribution);

    // The world map lies under the tiles, so a tile that cannot load shows the countries.
    leaflet.createPane('velmaraWorld').style.zIndex = 150;
    this.offline_ = L.layerGroup();
    this.tiles_ = null;
    if (tileUrl) {
      // Until a tile has come, a failing one means there is no tile server to be had (no
      // network): the map then stays at the zoom levels that the world map can fill.
      var tilesWork = false;
      var tiles = L.tileLayer(tileUrl, {maxZoom: tileMaxZoom, attribution: tileAttribution});
      tiles.on('tileload', function () {
        if (!tilesWork && leaflet.hasLayer(tiles)) leaflet.setMaxZoom(tileMaxZoom);
        tilesWork = true;
      });
      var offline = this.offline_;
      tiles.on('tileerror', function (event) {
        event.tile.style.visibility = 'hidden';
        if (tilesWork || !leaflet.hasLayer(tiles)) return;
        // The map type control follows: "Map" is checked, and choosing "Street map" tries again.
        leaflet.removeLayer(tiles);
        offline.addTo(leaflet);
        leaflet.setMaxZoom(worldMaxZoom);
      });
      leaflet.on('baselayerchange', function (event) {
        leaflet.setMaxZoom(event.layer === tiles ? tileMaxZoom : worldMaxZoom);
      });
      this.tiles_ = tiles;
      tiles.addTo(leaflet);
    } else {
      this.offline_.addTo(leaflet);
    }
    whenWorld(function (countries) {
      if (!leaflet._container) return;
      L.geoJSON(countries, {
        pane: 'velmaraWorld',
        renderer: L.canvas({pane: 'velmaraWorld', padding: 0.5}),
        interactive: false,
        attribution: worldAttribution,
        style: {color: '#8c8c8c', weight: 0.6, fillColor: '#f2efe6', fillOpacity: 1}
      }).addTo(leaflet);
    });

    // The page changes the element's height by script; Leaflet has to hear of it, and the map
    // keeps its centre to the last digit (Leaflet's own resize keeps it only to a pixel).
    if (window.ResizeObserver) {
      this.resizeObserver_ = new ResizeObserver(function () {
        if (!leaflet._loaded) {
          leaflet.invalidateSize({pan: false});
          return;
        }
        var centre = leaflet.getCenter();
        leaflet.invalidateSize({pan: false});
        leaflet.setView(centre, leaflet.getZoom(), {reset: true});
      });
      this.resizeObserver_.observe(container);
    }
    maps.push(this);
  }
  GMap2.prototype.addControl = function (control) {
    if (!control || typeof control.addTo_ !== 'function') throw new Error('not a map control');
    control.addTo_(this);
  };
  GMap2.prototype.enableScrollWheelZoom = function () { this.leaflet_.scrollWheelZoom.enable(); };
  GMap2.prototype.disableScrollWheelZoom = function () { this.leaflet_.scrollWheelZoom.disable(); };
  GMap2.prototype.setCenter = function (point, zoom) {
    var level = zoom === undefined ? (this.isLoaded() ? this.leaflet_.getZoom() : 4) : Number(zoom);
    this.leaflet_.setView(toLeaflet(point), level);
  };
  GMap2.prototype.panTo = function (point) {
    var leaflet = this.leaflet_;
    var target = toLeaflet(point);
    if (!this.isLoaded()) {
      leaflet.setView(target, 4);
      return;
    }
    // A smooth pan ends on whole pixels; settle on the exact point unless the user has
    // taken the map elsewhere meanwhile.
    leaflet.once('moveend', function () {
      var end = leaflet.latLngToContainerPoint(leaflet.getCenter());
      if (end.distanceTo(leaflet.latLngToContainerPoint(target)) <= 2) {
        leaflet.setView(target, leaflet.getZoom(), {reset: true});
      }
    });
    leaflet.panTo(target);
  };
  GMap2.prototype.addOverlay = function (overlay) {
    if (!(overlay instanceof GMarker)) throw new Error('only markers can be added');
    overlay.marker_.addTo(this.leaflet_);
  };
  GMap2.prototype.removeOverlay = function (overlay) {
    if (overlay instanceof GMarker) overlay.marker_.remove();
  };
  GMap2.prototype.isLoaded = function () { return Boolean(this.leaflet_._loaded); };
  GMap2.prototype.getCenter = function () {
    var centre = this.leaflet_.getCenter();
    return new GLatLng(centre.lat, centre.lng);
  };
  GMap2.prototype.getZoom = function () { return this.leaflet_.getZoom(); };
  GMap2.prototype.setZoom = function (zoom) { this.leaflet_.setZoom(Number(zoom)); };
  GMap2.prototype.checkResize = function () { this.leaflet_.invalidateSize(); };
  // The Leaflet map behind this one, for whoever needs more than the calls above.
  GMap2.prototype.getLeafletMap = function () { return this.leaflet_; };

  window.GBrowserIsCompatible = function () { return true; };
  window.GUnload = function () {
    maps.forEach(function (map) {
      if (map.resizeObserver_) map.resizeObserver_.disconnect();
      map.leaflet_.remove();
    });
    maps = [];
  };
  window.GLatLng = GLatLng;
  window.GMarker = GMarker;
  window.GMap2 = GMap2;
  window.GLargeMapControl = GLargeMapControl;
  window.GMapTypeControl = GMapTypeControl;
  window.GScaleControl = GScaleControl;
})();
